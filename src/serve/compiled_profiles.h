// Compiled profiles kept for a long-lived process: the start of one profile, request and kind is
// made once and reused while the profile's file holds the same bytes. Reading the file is cheap;
// parsing it, selecting and planning its variables is what a warm scan saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/start.h"

namespace pelorin {

class CompiledProfiles {
  public:
    // At most `capacity` compiled profiles are kept; the least recently used goes first.
    explicit CompiledProfiles(std::size_t capacity) : capacity_(capacity) {}

    // Makes a setup from the profile's bytes; false when the start fails.
    using Compile = std::function<bool(Setup* setup)>;

    // The compiled profile of `key` (profile, request and kind) for a file that holds `bytes`:
    // the kept one when it was made from the same bytes, else `compile`'s, then kept. Null when
    // `compile` fails; nothing is kept then.
    std::shared_ptr<const Setup> get(const std::string& key, const std::string& bytes,
                                     const Compile& compile);

    uint64_t hits() const;
    uint64_t compiles() const;
    std::size_t size() const;

  private:
    struct Kept {
        std::string bytes;
        std::shared_ptr<const Setup> setup;
        std::list<std::string>::iterator used;  // its place in `recent_`
    };

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::string, Kept> kept_;
    std::list<std::string> recent_;  // keys, the most recently used first
    uint64_t hits_ = 0;
    uint64_t compiles_ = 0;
};

}  // namespace pelorin
