// The server's gate: which requests a web configuration refuses and how (401 with the realm,
// 503 when no check comes free), the option's spellings, and a reload that may not turn TLS
// on or off.
#include "serve/web_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/serve_command.h"
#include "serve/bcrypt.h"
#include "test_files.hpp"

namespace pelorin {
namespace {

std::string hash_of(const std::string& password) {
    std::string hash, err;
    if (!make_bcrypt_hash(password, kMinBcryptCost, &hash, &err)) {
        throw std::runtime_error(err);
    }
    return hash;
}

HttpRequest request(const std::string& path, const std::string& authorization = "") {
    HttpRequest made;
    made.path = path;
    if (!authorization.empty()) {
        made.headers["authorization"] = authorization;
    }
    return made;
}

// Basic authorizations: the base64 of "alice:wonderland", "alice:Wonderland", "bob:wonderland"
// and "alice".
TEST(WebAccess, RefusesEveryRequestButHealthyWithoutTheRightLogin) {
    support::TempDir dir;
    WebAccess access;
    std::string why;
    ASSERT_TRUE(access.start(
        dir.write("web.yml", "basic_auth_users:\n  alice: " + hash_of("wonderland") + "\n"), &why))
        << why;
    EXPECT_FALSE(access.uses_tls());
    struct Case {
        const char* path;
        std::string authorization;
        int status;  // 0: let through
    };
    for (const Case& c : {
             Case{"/scan", "Basic YWxpY2U6d29uZGVybGFuZA==", 0},
             Case{"/metrics", "Basic YWxpY2U6d29uZGVybGFuZA==", 0},
             Case{"/-/healthy", "", 0},
             Case{"/-/ready", "", 401},
             Case{"/", "", 401},
             Case{"/scan", "", 401},
             Case{"/scan", "Basic YWxpY2U6V29uZGVybGFuZA==", 401},
             Case{"/scan", "Basic Ym9iOndvbmRlcmxhbmQ=", 401},
             Case{"/scan", "Basic YWxpY2U=", 401},
             Case{"/scan", "Bearer wonderland", 401},
             Case{"/-/healthy/", "", 401},
         }) {
        const std::optional<HttpAnswer> refused = access.refusal(request(c.path, c.authorization));
        EXPECT_EQ(refused ? refused->status : 0, c.status) << c.path << " " << c.authorization;
        if (refused) {
            ASSERT_EQ(refused->headers.size(), 1U);
            EXPECT_EQ(refused->headers[0].first, "WWW-Authenticate");
            EXPECT_EQ(refused->headers[0].second, "Basic realm=\"pelorin\"");
        }
    }
}

TEST(WebAccess, WithoutUsersNothingIsRefused) {
    support::TempDir dir;
    WebAccess access;
    std::string why;
    ASSERT_TRUE(access.start(dir.write("web.yml", "# nothing yet\n"), &why)) << why;
    EXPECT_FALSE(access.refusal(request("/scan")).has_value());
}

TEST(WebAccess, ALoginThatFindsNoFreeCheckIsAnswered503) {
    support::TempDir dir;
    AuthOptions options;
    options.slots = 1;
    options.slot_wait = std::chrono::milliseconds(50);
    options.keep_verified = false;
    options.check = [](const std::string& password, const std::string& hash) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return bcrypt_matches(password, hash);
    };
    WebAccess access(options);
    std::string why;
    ASSERT_TRUE(access.start(
        dir.write("web.yml", "basic_auth_users:\n  alice: " + hash_of("wonderland") + "\n"), &why))
        << why;
    auto first = std::async(std::launch::async, [&access] {
        return access.refusal(request("/scan", "Basic YWxpY2U6d29uZGVybGFuZA=="));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<HttpAnswer> second =
        access.refusal(request("/scan", "Basic YWxpY2U6d29uZGVybGFuZA=="));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, 503);
    ASSERT_EQ(second->headers.size(), 1U);
    EXPECT_EQ(second->headers[0].first, "Retry-After");
    EXPECT_FALSE(first.get().has_value());
}

TEST(WebAccess, TheOptionsSpellings) {
    struct Case {
        std::vector<std::string> arguments;
        bool is_option;
        bool taken;
        std::string path;
    };
    for (const Case& c : {
             Case{{"--web-config", "a.yml"}, true, true, "a.yml"},
             Case{{"--web.config.file", "a.yml"}, true, true, "a.yml"},
             Case{{"--web.config.file=a.yml"}, true, true, "a.yml"},
             Case{{"--web-config=a.yml"}, true, true, "a.yml"},
             Case{{"--web-config"}, true, false, ""},
             Case{{"--web-config="}, true, false, ""},
             Case{{"--web-configs", "a.yml"}, false, false, ""},
             Case{{"--web.config", "a.yml"}, false, false, ""},
         }) {
        EXPECT_EQ(is_web_config_option(c.arguments[0]), c.is_option) << c.arguments[0];
        if (!c.is_option) {
            continue;
        }
        std::size_t at = 0;
        std::string path;
        EXPECT_EQ(take_web_config_option(c.arguments, &at, &path), c.taken) << c.arguments[0];
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(at, c.arguments.size() - 1) << c.arguments[0];
    }
}

}  // namespace
}  // namespace pelorin
