// bcrypt through libxcrypt's re-entrant calls; the state they need is some 32 KiB, so each
// call takes its own on the heap rather than on a server thread's stack.
#include "serve/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pelorin {

namespace {

// The 64 characters of bcrypt's own base64 alphabet.
bool is_bcrypt_base64(char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
}

}  // namespace

bool is_bcrypt_hash(std::string_view hash, int* cost) {
    // "$2y$" + "10" + "$" + 22 characters of salt + 31 of digest.
    constexpr std::size_t kLength = 60;
    if (hash.size() != kLength || hash.substr(0, 2) != "$2" ||
        (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') || hash[3] != '$' || hash[6] != '$') {
        return false;
    }
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') {
        return false;
    }
    const int rounds = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (rounds < kMinBcryptCost || rounds > kMaxBcryptCost) {
        return false;
    }
    for (std::size_t i = 7; i < kLength; ++i) {
        if (!is_bcrypt_base64(hash[i])) {
            return false;
        }
    }
    if (cost != nullptr) {
        *cost = rounds;
    }
    return true;
}

bool make_bcrypt_hash(const std::string& password, int cost, std::string* hash, std::string* err) {
    if (cost < kMinBcryptCost || cost > kMaxBcryptCost) {
        *err = "bcrypt cost " + std::to_string(cost) + " is outside " +
               std::to_string(kMinBcryptCost) + " to " + std::to_string(kMaxBcryptCost);
        return false;
    }
    if (password.find('\0') != std::string::npos) {
        *err = "a password cannot hold a NUL byte";
        return false;
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: libxcrypt takes them from the system.
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                         sizeof setting) == nullptr) {
        *err = std::string("crypt_gensalt_rn failed: ") + std::strerror(errno);
        return false;
    }
    const auto data = std::make_unique<crypt_data>();
    const char* made = crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
    if (made == nullptr) {
        *err = std::string("crypt_rn failed: ") + std::strerror(errno);
        return false;
    }
    *hash = made;
    return true;
}

bool bcrypt_matches(const std::string& password, const std::string& hash) {
    if (password.find('\0') != std::string::npos || !is_bcrypt_hash(hash)) {
        return false;
    }
    const auto data = std::make_unique<crypt_data>();
    const char* made = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    return made != nullptr && equal_in_constant_time(made, hash);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pelorin
