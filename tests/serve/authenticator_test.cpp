// Logins: right, wrong and unknown users; the verified logins kept and dropped on reload; the
// bound on checks running at once and on the wait for one; a reload that fails keeps what was
// in force. A counting check around the real bcrypt shows which logins reached bcrypt.
#include "serve/authenticator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "serve/bcrypt.h"
#include "test_files.hpp"

namespace pelorin {
namespace {

std::string hash_of(const std::string& password, int cost = kMinBcryptCost) {
    std::string hash, err;
    if (!make_bcrypt_hash(password, cost, &hash, &err)) {
        throw std::runtime_error(err);
    }
    return hash;
}

// bcrypt, counted, with the hashes it was given.
struct CountingCheck {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::string> hashes;

    PasswordCheck check() {
        return [this](const std::string& password, const std::string& hash) {
            ++calls;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                hashes.push_back(hash);
            }
            return bcrypt_matches(password, hash);
        };
    }
};

std::unique_ptr<Authenticator> make(const std::map<std::string, std::string>& users,
                                    const AuthOptions& options, int slots = 2) {
    std::unique_ptr<Authenticator> auth;
    std::string err;
    if (!Authenticator::create(users, options, std::make_shared<TimedSlots>(slots), &auth, &err)) {
        throw std::runtime_error(err);
    }
    return auth;
}

TEST(Authenticator, RightWrongAndUnknownUsers) {
    CountingCheck counted;
    AuthOptions options;
    options.check = counted.check();
    options.keep_verified = false;
    const std::string alice = hash_of("alice-pw", 4);
    const std::string bob = hash_of("bob-pw", 5);
    const auto auth = make({{"alice", alice}, {"bob", bob}}, options);
    EXPECT_TRUE(auth->required());

    struct Login {
        const char* user;
        std::string password;
        AuthResult result;
    };
    const Login logins[] = {
        {"alice", "alice-pw", AuthResult::kGranted},
        {"bob", "bob-pw", AuthResult::kGranted},
        {"alice", "bob-pw", AuthResult::kDenied},
        {"alice", "alice-pw ", AuthResult::kDenied},
        {"Alice", "alice-pw", AuthResult::kDenied},
        {"carol", "alice-pw", AuthResult::kDenied},
        {"", "", AuthResult::kDenied},
    };
    for (const Login& login : logins) {
        EXPECT_EQ(auth->check(login.user, login.password), login.result)
            << login.user << " " << login.password;
    }
    // Every login, known user or not, cost one bcrypt check; the unknown users' against a
    // hash of no user's, at the highest of the users' costs.
    EXPECT_EQ(counted.calls, 7);
    for (std::size_t i : {4U, 5U, 6U}) {
        const std::string& stand_in = counted.hashes.at(i);
        int cost = 0;
        EXPECT_TRUE(is_bcrypt_hash(stand_in, &cost)) << stand_in;
        EXPECT_EQ(cost, 5);
        EXPECT_NE(stand_in, alice);
        EXPECT_NE(stand_in, bob);
    }
    // A NUL would end the password early in crypt: never a match.
    EXPECT_EQ(auth->check("alice", std::string("alice-pw\0x", 10)), AuthResult::kDenied);
}

TEST(Authenticator, WithoutUsersNoLoginPasses) {
    const auto auth = make({}, {});
    EXPECT_FALSE(auth->required());
    EXPECT_EQ(auth->check("", ""), AuthResult::kDenied);
}

TEST(Authenticator, KeepsOnlyVerifiedLogins) {
    CountingCheck counted;
    AuthOptions options;
    options.check = counted.check();
    const auto auth = make({{"alice", hash_of("right")}}, options);

    EXPECT_EQ(auth->check("alice", "wrong"), AuthResult::kDenied);
    EXPECT_EQ(auth->check("alice", "wrong"), AuthResult::kDenied);
    EXPECT_EQ(counted.calls, 2) << "a failed login is checked again every time";
    EXPECT_EQ(auth->check("alice", "right"), AuthResult::kGranted);
    EXPECT_EQ(auth->check("alice", "right"), AuthResult::kGranted);
    EXPECT_EQ(counted.calls, 3) << "a verified login is not checked again";
    EXPECT_EQ(auth->check("alice", "wrong"), AuthResult::kDenied);
    EXPECT_EQ(auth->check("alice", "righ"), AuthResult::kDenied);
    EXPECT_EQ(counted.calls, 5);
    EXPECT_EQ(auth->check("alic", "eright"), AuthResult::kDenied);
    EXPECT_EQ(counted.calls, 6);
}

TEST(Authenticator, NoMoreChecksAtOnceThanSlots) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    AuthOptions options;
    options.keep_verified = false;
    options.slot_wait = std::chrono::minutes(1);
    options.check = [&](const std::string& password, const std::string& hash) {
        const int now = ++running;
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++calls;
        --running;
        return bcrypt_matches(password, hash);
    };
    const auto auth = make({{"alice", hash_of("right")}}, options, 2);

    std::vector<std::future<AuthResult>> results;
    for (int i = 0; i < 8; ++i) {
        results.push_back(std::async(std::launch::async, [&auth, i] {
            return auth->check(i % 3 == 0 ? "mallory" : "alice", i % 2 == 0 ? "right" : "wrong");
        }));
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)].get(),
                  i % 3 != 0 && i % 2 == 0 ? AuthResult::kGranted : AuthResult::kDenied)
            << i;
    }
    EXPECT_EQ(calls, 8);
    EXPECT_LE(most, 2);
}

TEST(Authenticator, AFloodOfWrongPasswordsMakesOthersBusyButNotTheVerified) {
    std::promise<void> open;
    const std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};
    AuthOptions options;
    options.slot_wait = std::chrono::milliseconds(100);
    options.check = [&](const std::string& password, const std::string& hash) {
        if (hold) {
            ++held;
            opened.wait();
        }
        return bcrypt_matches(password, hash);
    };
    const auto auth = make({{"alice", hash_of("right")}, {"bob", hash_of("bobs")}}, options, 2);
    ASSERT_EQ(auth->check("alice", "right"), AuthResult::kGranted);

    hold = true;
    auto first = std::async(std::launch::async, [&] { return auth->check("alice", "guess1"); });
    auto second = std::async(std::launch::async, [&] { return auth->check("eve", "guess2"); });
    // Generous: a busy machine may start the threads late.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(held, 2);

    // Both slots taken: a login that needs bcrypt gives up after its wait...
    EXPECT_EQ(auth->check("bob", "bobs"), AuthResult::kBusy);
    EXPECT_EQ(auth->check("alice", "guess3"), AuthResult::kBusy);
    // ... one verified before needs none.
    EXPECT_EQ(auth->check("alice", "right"), AuthResult::kGranted);

    open.set_value();
    EXPECT_EQ(first.get(), AuthResult::kDenied);
    EXPECT_EQ(second.get(), AuthResult::kDenied);
    hold = false;
    EXPECT_EQ(auth->check("bob", "bobs"), AuthResult::kGranted) << "the slots came free";
}

TEST(WebConfigHolder, ReloadSwapsOnSuccessOnlyAndDropsVerifiedLogins) {
    const support::TempDir dir;
    CountingCheck counted;
    AuthOptions options;
    options.check = counted.check();
    WebConfigHolder holder(options);
    EXPECT_FALSE(holder.auth_required());
    EXPECT_FALSE(holder.config()->tls);

    const std::string path =
        dir.write("web.yml", "basic_auth_users:\n  alice: " + hash_of("one") + "\n");
    std::string why;
    ASSERT_TRUE(holder.reload(path, &why)) << why;
    EXPECT_TRUE(holder.auth_required());
    EXPECT_EQ(holder.check("alice", "one"), AuthResult::kGranted);
    EXPECT_EQ(holder.check("alice", "one"), AuthResult::kGranted);
    EXPECT_EQ(counted.calls, 1);

    // A misspelt key must not open the server: the old users stay, verified logins too.
    dir.write("web.yml", "basic_auth_user:\n  alice: " + hash_of("two") + "\n");
    EXPECT_FALSE(holder.reload(path, &why));
    EXPECT_NE(why.find(path + ": line 1: unknown key \"basic_auth_user\""), std::string::npos)
        << why;
    EXPECT_TRUE(holder.auth_required());
    EXPECT_EQ(holder.config()->users.count("alice"), 1U);
    EXPECT_EQ(holder.check("alice", "one"), AuthResult::kGranted);
    EXPECT_EQ(counted.calls, 1);
    EXPECT_FALSE(holder.reload(dir.path() + "/gone.yml", &why));
    EXPECT_EQ(holder.check("alice", "one"), AuthResult::kGranted);

    dir.write("web.yml", "basic_auth_users:\n  alice: " + hash_of("two") + "\n");
    ASSERT_TRUE(holder.reload(path, &why)) << why;
    EXPECT_EQ(holder.check("alice", "one"), AuthResult::kDenied);
    EXPECT_EQ(counted.calls, 2) << "the verified login went with the old file";
    EXPECT_EQ(holder.check("alice", "two"), AuthResult::kGranted);

    dir.write("web.yml", "{}\n");
    ASSERT_TRUE(holder.reload(path, &why)) << why;
    EXPECT_FALSE(holder.auth_required());
}

}  // namespace
}  // namespace pelorin
