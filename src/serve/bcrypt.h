// bcrypt password hashes as the exporter-toolkit's web configuration holds them, checked with
// the system's crypt (libxcrypt): no hash code of our own. Linux only, as the server.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

// The costs a hash may have: 2^cost rounds. The upper bound is ours: one check at cost 16
// already takes some five seconds, so a higher one would outlast a scrape's time limit.
constexpr int kMinBcryptCost = 4;
constexpr int kMaxBcryptCost = 16;

// A bcrypt hash of the shape "$2a$", "$2b$" or "$2y$", two cost digits, "$", then 53
// characters of bcrypt's base64 (salt and digest); its cost through `cost` when given.
// A cost outside kMinBcryptCost to kMaxBcryptCost is not accepted.
bool is_bcrypt_hash(std::string_view hash, int* cost = nullptr);

// A new "$2b$" hash of the password with a random salt.
bool make_bcrypt_hash(const std::string& password, int cost, std::string* hash, std::string* err);

// Whether the password is the one the hash was made of. The hash's digest is compared in
// constant time; a password holding a NUL byte never matches (crypt reads C strings).
bool bcrypt_matches(const std::string& password, const std::string& hash);

// Compares two texts in a time that depends only on their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace pelorin
