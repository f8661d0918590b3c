// A map for the look-up and a list for the order of use: both small, both under one lock,
// which no compile holds.
#include "serve/compiled_profiles.h"

namespace pelorin {

std::shared_ptr<const Setup> CompiledProfiles::get(const std::string& key, const std::string& bytes,
                                                   const Compile& compile) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = kept_.find(key);
        if (found != kept_.end() && found->second.bytes == bytes) {
            ++hits_;
            recent_.splice(recent_.begin(), recent_, found->second.used);
            return found->second.setup;
        }
    }
    auto setup = std::make_shared<Setup>();
    if (!compile(setup.get())) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++compiles_;
    const auto found = kept_.find(key);
    if (found != kept_.end()) {
        recent_.erase(found->second.used);
        kept_.erase(found);
    }
    if (capacity_ == 0) {
        return setup;
    }
    while (kept_.size() >= capacity_) {
        kept_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(key);
    kept_.emplace(key, Kept{bytes, setup, recent_.begin()});
    return setup;
}

uint64_t CompiledProfiles::hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

uint64_t CompiledProfiles::compiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return compiles_;
}

std::size_t CompiledProfiles::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

}  // namespace pelorin
