// A counting semaphore whose waits end: the bound on scans running at once, and on the
// password checks running at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pelorin {

class TimedSlots {
  public:
    explicit TimedSlots(int count) : free_(count) {}

    // A place, once one is free and while `now_ms` (a monotonic clock) is before `until_ms`;
    // false when none came free in time.
    bool take(const std::function<int64_t()>& now_ms, int64_t until_ms);
    // A place within `wait` on the steady clock.
    bool take(std::chrono::milliseconds wait);
    void give();

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

}  // namespace pelorin
