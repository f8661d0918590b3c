// Logins against the server's web configuration at bcrypt cost 10, verified logins not kept:
// the time of an answer must not tell an unknown user from a known one, nor a wrong password
// from the right one. Target: the medians of the three lie within 20 % of each other
// (kSpreadLimit, largest / smallest). Also shown: one login already verified, as the server
// answers a scraper's repeated requests. Needs neither root nor the simulator.
//
//   build/bin/web_auth_bench [--scale F] [--check]
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench.hpp"
#include "serve/authenticator.h"
#include "serve/bcrypt.h"

namespace {

using bench::Clock;
using bench::micros;
using bench::require;
using bench::Samples;
using pelorin::AuthResult;

constexpr double kSpreadLimit = 1.2;
constexpr int kCost = 10;  // htpasswd -nBC 10, as the exporter-toolkit's documentation has it

std::unique_ptr<pelorin::Authenticator> authenticator(const std::string& hash, bool keep) {
    pelorin::AuthOptions options;
    options.keep_verified = keep;
    options.slot_wait = std::chrono::minutes(1);
    std::unique_ptr<pelorin::Authenticator> auth;
    std::string err;
    require(pelorin::Authenticator::create({{"alice", hash}}, options,
                                           std::make_shared<pelorin::TimedSlots>(2), &auth, &err),
            err);
    return auth;
}

double time_login(pelorin::Authenticator& auth, const char* user, const char* password,
                  AuthResult expected) {
    const Clock::time_point start = Clock::now();
    const AuthResult result = auth.check(user, password);
    const double us = micros(Clock::now() - start);
    require(result == expected, std::string("unexpected answer for ") + user + "/" + password);
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::guarded("web_auth_bench", [&] {
        const bench::Options o = bench::parse(argc, argv, "web_auth_bench [--scale F] [--check]",
                                              [](char**, int&) { return false; });
        std::string hash, err;
        require(pelorin::make_bcrypt_hash("right-password", kCost, &hash, &err), err);
        const auto auth = authenticator(hash, false);

        // In turns, so that a busy machine slows all three alike; the first turn warms up.
        struct Kind {
            const char* name;
            const char* user;
            const char* password;
            AuthResult expected;
            Samples samples;
        };
        Kind kinds[] = {
            {"unknown user", "mallory", "right-password", AuthResult::kDenied, {}},
            {"wrong password", "alice", "wrong-password", AuthResult::kDenied, {}},
            {"right password", "alice", "right-password", AuthResult::kGranted, {}},
        };
        const int turns = o.scaled(15);
        for (int turn = 0; turn <= turns; ++turn) {
            for (Kind& kind : kinds) {
                const double us = time_login(*auth, kind.user, kind.password, kind.expected);
                if (turn > 0) {
                    kind.samples.push_back(us);
                }
            }
        }

        std::printf("bcrypt cost %d, %d logins of each kind, verified logins not kept\n", kCost,
                    turns);
        double low = 0, high = 0;
        for (const Kind& kind : kinds) {
            const double ms = bench::median(kind.samples) / 1000;
            std::printf("  %-15s median %7.1f ms  (p90 %7.1f ms)\n", kind.name, ms,
                        bench::percentile(kind.samples, 0.9) / 1000);
            low = low == 0 ? ms : std::min(low, ms);
            high = std::max(high, ms);
        }
        const double spread = high / low;
        const bool met = spread <= kSpreadLimit;
        std::printf("  largest / smallest median: %.3f (target at most %.1f): %s\n", spread,
                    kSpreadLimit, met ? "met" : "MISSED");

        const auto keeping = authenticator(hash, true);
        time_login(*keeping, "alice", "right-password", AuthResult::kGranted);
        Samples kept;
        for (int i = 0; i < o.scaled(1000); ++i) {
            kept.push_back(time_login(*keeping, "alice", "right-password", AuthResult::kGranted));
        }
        std::printf("  a login already verified: median %.1f us\n", bench::median(kept));
        return bench::verdict(met, o);
    });
}
