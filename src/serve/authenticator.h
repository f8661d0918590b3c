// Logins against the web configuration's users, and the configuration the server reloads on
// SIGHUP. A bcrypt check takes tens of milliseconds by design, so: verified logins are kept
// (keyed by user and a keyed hash of the password, never the password), only a few checks run
// at once, and a request waits for one only so long, so that a flood of wrong passwords cannot
// hold up the scans. An unknown user costs a check of a stand-in hash of the same cost, so the
// time of an answer does not tell which users exist. Linux only, as the server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serve/timed_slots.h"
#include "serve/web_config.h"

namespace pelorin {

enum class AuthResult {
    kGranted,
    kDenied,
    kBusy,  // no check slot came free in time: tell the client to come back
};

// Whether the password is the one the hash was made of; bcrypt_matches unless tests give
// another.
using PasswordCheck = std::function<bool(const std::string& password, const std::string& hash)>;

struct AuthOptions {
    int slots = 2;                              // checks running at once
    std::chrono::milliseconds slot_wait{1000};  // the longest wait for a slot
    bool keep_verified = true;                  // false: every login is checked (benchmark)
    PasswordCheck check;                        // empty: bcrypt_matches
};

class Authenticator {
  public:
    // Makes the stand-in hash for unknown users at the highest cost among the users' hashes.
    static bool create(const std::map<std::string, std::string>& users, const AuthOptions& options,
                       std::shared_ptr<TimedSlots> slots, std::unique_ptr<Authenticator>* made,
                       std::string* err);

    // Whether logins are asked at all: the configuration has users.
    bool required() const { return !users_.empty(); }
    AuthResult check(const std::string& user, const std::string& password);

  private:
    using Digest = std::array<uint8_t, 32>;

    Authenticator(std::map<std::string, std::string> users, std::string stand_in,
                  const AuthOptions& options, std::shared_ptr<TimedSlots> slots);
    Digest digest_of(const std::string& user, const std::string& password) const;

    const std::map<std::string, std::string> users_;
    const std::string stand_in_;
    const AuthOptions options_;
    const std::shared_ptr<TimedSlots> slots_;
    std::array<uint8_t, 32> key_{};  // the keyed hash's key, random for each authenticator

    std::mutex verified_mutex_;
    std::map<std::string, Digest> verified_;  // user: digest of the last password that passed
};

// The configuration in force and its authenticator, swapped whole by a reload.
class WebConfigHolder {
  public:
    explicit WebConfigHolder(AuthOptions options = {});

    // Whether the server can take a configuration read, besides its users (its certificates);
    // false with the reason.
    using Acceptance = std::function<bool(const WebConfig& config, std::string* why)>;

    // Reads the file; on success it takes the place of the one held, with a fresh authenticator
    // (the verified logins of the old one go with it). On failure, or when `accept` refuses
    // the new one, the one held stays, and `why` says what is wrong with the file.
    bool reload(const std::string& path, std::string* why, const Acceptance& accept = {});

    // What is in force now; the configuration is empty until a reload succeeds.
    std::shared_ptr<const WebConfig> config() const;
    bool auth_required() const;
    AuthResult check(const std::string& user, const std::string& password) const;

  private:
    const AuthOptions options_;
    // Shared by the authenticators it makes, so that a reload adds no check slots.
    const std::shared_ptr<TimedSlots> slots_;
    mutable std::mutex mutex_;
    std::shared_ptr<const WebConfig> config_;
    std::shared_ptr<Authenticator> auth_;
};

}  // namespace pelorin
