#include "serve/timed_slots.h"

namespace pelorin {

bool TimedSlots::take(const std::function<int64_t()>& now_ms, int64_t until_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (free_ == 0) {
        const int64_t left = until_ms - now_ms();
        if (left <= 0) {
            return false;
        }
        freed_.wait_for(lock, std::chrono::milliseconds(left));
    }
    --free_;
    return true;
}

bool TimedSlots::take(std::chrono::milliseconds wait) {
    const auto steady_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    return take(steady_ms, steady_ms() + wait.count());
}

void TimedSlots::give() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

}  // namespace pelorin
