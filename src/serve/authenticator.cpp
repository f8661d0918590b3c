// Logins and reloads. The verified logins are keyed by an HMAC-SHA-256 of user and password
// under a key drawn for each authenticator: a memory dump shows no password, nor a plain
// hash of one that a dictionary would undo.
#include "serve/authenticator.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

#include "serve/bcrypt.h"

namespace pelorin {

bool Authenticator::create(const std::map<std::string, std::string>& users,
                           const AuthOptions& options, std::shared_ptr<TimedSlots> slots,
                           std::unique_ptr<Authenticator>* made, std::string* err) {
    std::string stand_in;
    if (!users.empty()) {
        int cost = kMinBcryptCost;
        for (const auto& [user, hash] : users) {
            int hash_cost = 0;
            if (!is_bcrypt_hash(hash, &hash_cost)) {
                *err = "the password of user \"" + user + "\" is no bcrypt hash";
                return false;
            }
            cost = std::max(cost, hash_cost);
        }
        // A random password of its own: whatever an unknown user sends is checked against it,
        // and the answer is no in any case.
        std::array<unsigned char, 16> secret{};
        if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
            *err = "no random bytes for the stand-in hash";
            return false;
        }
        std::string password;
        for (const unsigned char byte : secret) {
            password += static_cast<char>('a' + byte % 26);
        }
        if (!make_bcrypt_hash(password, cost, &stand_in, err)) {
            return false;
        }
    }
    std::unique_ptr<Authenticator> auth(
        new Authenticator(users, std::move(stand_in), options, std::move(slots)));
    if (RAND_bytes(auth->key_.data(), static_cast<int>(auth->key_.size())) != 1) {
        *err = "no random bytes for the key of verified logins";
        return false;
    }
    *made = std::move(auth);
    return true;
}

Authenticator::Authenticator(std::map<std::string, std::string> users, std::string stand_in,
                             const AuthOptions& options, std::shared_ptr<TimedSlots> slots)
    : users_(std::move(users)),
      stand_in_(std::move(stand_in)),
      options_(options),
      slots_(std::move(slots)) {}

Authenticator::Digest Authenticator::digest_of(const std::string& user,
                                               const std::string& password) const {
    // The user's length first, so that no other split of the same bytes gives the same input.
    std::string input(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        input[i] = static_cast<char>((user.size() >> (8 * i)) & 0xff);
    }
    input += user;
    input += password;
    Digest digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data(),
             &length) == nullptr ||
        length != digest.size()) {
        // All zero never matches a stored digest, as none is stored from a failed HMAC.
        digest.fill(0);
    }
    OPENSSL_cleanse(input.data(), input.size());
    return digest;
}

AuthResult Authenticator::check(const std::string& user, const std::string& password) {
    if (users_.empty() || password.find('\0') != std::string::npos) {
        return AuthResult::kDenied;
    }
    const auto found = users_.find(user);
    const bool known = found != users_.end();
    Digest digest{};
    bool digest_made = false;
    if (options_.keep_verified) {
        digest = digest_of(user, password);
        digest_made = std::any_of(digest.begin(), digest.end(), [](uint8_t b) { return b != 0; });
        const std::lock_guard<std::mutex> lock(verified_mutex_);
        const auto verified = verified_.find(user);
        if (digest_made && verified != verified_.end() &&
            CRYPTO_memcmp(verified->second.data(), digest.data(), digest.size()) == 0) {
            return AuthResult::kGranted;
        }
    }
    if (!slots_->take(options_.slot_wait)) {
        return AuthResult::kBusy;
    }
    bool matches = false;
    try {
        const std::string& hash = known ? found->second : stand_in_;
        matches = options_.check ? options_.check(password, hash) : bcrypt_matches(password, hash);
    } catch (...) {
        slots_->give();
        throw;
    }
    slots_->give();
    if (!known || !matches) {
        return AuthResult::kDenied;
    }
    if (digest_made) {
        const std::lock_guard<std::mutex> lock(verified_mutex_);
        verified_[user] = digest;
    }
    return AuthResult::kGranted;
}

WebConfigHolder::WebConfigHolder(AuthOptions options)
    : options_(std::move(options)),
      slots_(std::make_shared<TimedSlots>(options_.slots)),
      config_(std::make_shared<const WebConfig>()) {
    std::unique_ptr<Authenticator> none;
    std::string ignored;
    // Without users no hash is made, so this cannot fail for want of randomness in crypt;
    // should the key's random bytes fail, checks are denied until a reload succeeds.
    if (Authenticator::create({}, options_, slots_, &none, &ignored)) {
        auth_ = std::move(none);
    }
}

bool WebConfigHolder::reload(const std::string& path, std::string* why, const Acceptance& accept) {
    auto config = std::make_shared<WebConfig>();
    std::unique_ptr<Authenticator> auth;
    if (!load_web_config(path, config.get(), why)) {
        return false;
    }
    if (!Authenticator::create(config->users, options_, slots_, &auth, why) ||
        (accept && !accept(*config, why))) {
        *why = path + ": " + *why;
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
    auth_ = std::move(auth);
    return true;
}

std::shared_ptr<const WebConfig> WebConfigHolder::config() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

bool WebConfigHolder::auth_required() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !config_->users.empty();
}

AuthResult WebConfigHolder::check(const std::string& user, const std::string& password) const {
    std::shared_ptr<Authenticator> auth;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        auth = auth_;
    }
    return auth ? auth->check(user, password) : AuthResult::kDenied;
}

}  // namespace pelorin
