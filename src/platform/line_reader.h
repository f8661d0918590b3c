// Splits bytes into lines: a line ends with LF or CR LF; a lone CR stays in
// the line, and a last line without a line end still counts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/environment.h"

namespace pelorin {

class ChunkedLineSource : public LineSource {
  public:
    bool next(std::string& line) override;

  protected:
    // Fills up to `size` bytes; 0 means the end of the input.
    virtual std::size_t read_chunk(char* buffer, std::size_t size) = 0;

  private:
    bool refill();

    std::string buffer_;
    std::unique_ptr<char[]> chunk_;  // not zero-filled: a run touches only what it reads
    std::size_t pos_ = 0;
    bool at_end_ = false;
};

class MemoryLineSource : public ChunkedLineSource {
  public:
    explicit MemoryLineSource(std::string_view bytes) : rest_(bytes) {}

  protected:
    std::size_t read_chunk(char* buffer, std::size_t size) override;

  private:
    std::string_view rest_;
};

}  // namespace pelorin
