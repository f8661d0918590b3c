// Splits a file into lines read in chunks, at LF or CR LF.
#include "platform/line_reader.h"

#include <algorithm>
#include <cstring>

namespace pelorin {

namespace {
constexpr std::size_t kChunk = std::size_t{64} * 1024;
}

bool ChunkedLineSource::refill() {
    if (at_end_) {
        return false;
    }
    buffer_.erase(0, pos_);
    pos_ = 0;
    if (!chunk_) {
        chunk_.reset(new char[kChunk]);
    }
    const std::size_t got = read_chunk(chunk_.get(), kChunk);
    buffer_.append(chunk_.get(), got);
    if (got == 0) {
        at_end_ = true;
    }
    return got != 0;
}

bool ChunkedLineSource::next(std::string& line) {
    // Only new bytes are searched after a refill, so a long line costs linear time.
    std::size_t searched = pos_;
    for (;;) {
        const std::size_t lf = buffer_.find('\n', searched);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            if (end > pos_ && buffer_[end - 1] == '\r') {
                --end;
            }
            line.assign(buffer_, pos_, end - pos_);
            pos_ = lf + 1;
            return true;
        }
        searched = buffer_.size() - pos_;
        if (!refill()) {
            if (pos_ >= buffer_.size()) {
                return false;
            }
            line.assign(buffer_, pos_, std::string::npos);
            pos_ = buffer_.size();
            return true;
        }
        searched += pos_;
    }
}

std::size_t MemoryLineSource::read_chunk(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, rest_.size());
    if (n > 0) {
        std::memcpy(buffer, rest_.data(), n);
    }
    rest_.remove_prefix(n);
    return n;
}

}  // namespace pelorin
