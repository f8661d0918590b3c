// A whole file read into memory, for the readers of engineering exports.
#pragma once

#include <cstddef>
#include <string>

namespace pelorin {

// False with `err` set (the system's reason) when the file cannot be opened or read, is no
// regular file, or is larger than `limit` bytes.
bool read_whole_file(const std::string& path, std::size_t limit, std::string* bytes,
                     std::string* err);

}  // namespace pelorin
