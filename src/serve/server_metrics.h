// The server's own metrics, in Prometheus text, every family prefixed pelorin_server_.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "serve/kept_connections.h"

namespace pelorin {

class ServerMetrics {
  public:
    void scan(const std::string& profile, const std::string& outcome, int64_t duration_ms);
    void http(int status);
    // An answer written from another request's scan.
    void shared(const std::string& profile);
    // The compiled profiles: scans that took a kept one, and profiles compiled.
    struct Compiled {
        uint64_t hits = 0;
        uint64_t compiles = 0;
    };
    // The text of every family, the connections as `connections` reports them now.
    std::string text(const std::vector<KeptConnections::Report>& connections,
                     Compiled compiled) const;

  private:
    static constexpr std::array<double, 11> kBuckets = {0.05, 0.1, 0.25, 0.5, 1,  2.5,
                                                        5,    10,  20,   45,  120};
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, uint64_t> scans_;
    std::array<uint64_t, kBuckets.size()> buckets_{};
    uint64_t scan_count_ = 0;
    int64_t scan_ms_sum_ = 0;
    std::map<int, uint64_t> http_;
    std::map<std::string, uint64_t> shared_;
};

}  // namespace pelorin
