// Reading through the C library, whose errno names the cause a user can act on.
#include "platform/whole_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pelorin {

bool read_whole_file(const std::string& path, std::size_t limit, std::string* bytes,
                     std::string* err) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *err = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *err = "not a regular file";
        return false;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        *err = std::strerror(errno);
        return false;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got > 0) {
            if (bytes->size() + got > limit) {
                *err = "larger than " + std::to_string(limit >> 20U) + " MiB";
                return false;
            }
            bytes->append(buffer, got);
        }
        if (got < sizeof buffer) {
            if (std::ferror(file.get()) != 0) {
                *err = std::strerror(errno);
                return false;
            }
            return true;
        }
    }
}

}  // namespace pelorin
