// What the real environment does alike on every platform: buffered standard output, the
// monotonic clock, and binding the S7 library's functions once its file is loaded.
#include <type_traits>

#include "platform/system.h"

namespace pelorin {

namespace {

constexpr std::size_t kOutputChunk = std::size_t{64} * 1024;

}  // namespace

std::string SystemEnvironment::base_path_file() {
    return path_file_;
}

void SystemEnvironment::write_output(std::string_view bytes) {
    output_.append(bytes);
    if (output_.size() >= kOutputChunk) {
        flush_output();
    }
}

int64_t SystemEnvironment::monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_)
        .count();
}

bool SystemEnvironment::bind_s7_api(S7Api& api, const std::function<void*(const char*)>& symbol) {
    bool complete = true;
    for_each_s7_function(api, [&](const char* name, auto& slot) {
        void* found = symbol(name);
        complete = complete && found != nullptr;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
    });
    if (!complete) {
        return false;
    }
    for_each_optional_s7_function(api, [&](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol(name));
    });
    return true;
}

}  // namespace pelorin
