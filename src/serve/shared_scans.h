// What scans of one profile and request share: the first runs, the others take what it observed,
// while it runs and, once it had the controller's turn, for the controller's spacing after.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/document.h"

namespace pelorin {

// What one scan observed: its record, from which a document of any kind is written.
struct Observed {
    bool refused = false;  // the controller's queue was full: no scan
    int32_t retry_after_s = 1;
    bool real = false;  // the scan had the controller's turn
    ScanRecord record;
};

class SharedScans {
  public:
    // `now_ms`: the server's monotonic clock.
    explicit SharedScans(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

    // What the scan of `key` running or fresh observed, waited for until `until_ms`, and then
    // `taken` true; else what `scan` observes, run here and shared when it is the first of its
    // key. `spacing_ms`, asked once a first scan that had the controller's turn ended: how long
    // it stays fresh. What was observed is handed over, never copied: a record holds every channel.
    std::shared_ptr<const Observed> share(const std::string& key, int64_t until_ms,
                                          const std::function<Observed()>& scan,
                                          const std::function<int64_t()>& spacing_ms, bool* taken);

    // Forgets the scans no longer shared.
    void forget_stale();
    // The scans kept: running, or done and not yet forgotten.
    std::size_t kept() const;

  private:
    struct Shared {
        bool done = false;
        std::shared_ptr<const Observed> observed;
        int64_t fresh_until_ms = 0;
    };

    std::function<int64_t()> now_ms_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, std::shared_ptr<Shared>> shared_;
};

}  // namespace pelorin
