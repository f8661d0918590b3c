#include "serve/shared_scans.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace pelorin {

std::shared_ptr<const Observed> SharedScans::share(const std::string& key, int64_t until_ms,
                                                   const std::function<Observed()>& scan,
                                                   const std::function<int64_t()>& spacing_ms,
                                                   bool* taken) {
    std::shared_ptr<Shared> shared;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = shared_[key];
        if (slot && slot->done && now_ms_() >= slot->fresh_until_ms) {
            slot.reset();
        }
        if (!slot) {
            slot = std::make_shared<Shared>();
            first = true;
        }
        shared = slot;
    }
    if (!first) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, until_ms - now_ms_())),
                       [&shared] { return shared->done; });
        if (shared->done) {
            *taken = true;
            return shared->observed;
        }
    }
    auto observed = std::make_shared<const Observed>(scan());
    if (first) {
        std::lock_guard<std::mutex> lock(mutex_);
        shared->observed = observed;
        shared->done = true;
        if (observed->real) {
            shared->fresh_until_ms = now_ms_() + spacing_ms();
        }
        done_.notify_all();
    }
    return observed;
}

void SharedScans::forget_stale() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = now_ms_();
    for (auto it = shared_.begin(); it != shared_.end();) {
        it = it->second->done && now >= it->second->fresh_until_ms ? shared_.erase(it)
                                                                   : std::next(it);
    }
}

std::size_t SharedScans::kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shared_.size();
}

}  // namespace pelorin
