// Failure handling shared by the benchmarks that drive libQuabrel.
#pragma once

#include <stdexcept>
#include <string>

#include "quabrel.h"

namespace bench {

inline void require(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

// The library's text for an error code.
inline std::string error_text(int code) {
    char text[128];
    if (Cli_ErrorText(code, text, sizeof text) != 0)
        return "code " + std::to_string(code);
    return text;
}

}  // namespace bench
