// What differs between Windows and POSIX in the texts the run builds.
#pragma once

#include <string_view>

namespace pelorin::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kS7LibraryName = "Quabrel.dll";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kS7LibraryName = "libQuabrel.so";
#endif

// A base path must be absolute; on Windows a drive or other ":" marks that.
inline bool base_path_accepted(std::string_view path) {
#ifdef _WIN32
    return path.find(':') != std::string_view::npos;
#else
    return !path.empty() && path.front() == '/';
#endif
}

}  // namespace pelorin::platform
