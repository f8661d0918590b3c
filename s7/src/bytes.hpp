// Byte spans and big-endian field access, bounds-checked at every step.
#ifndef QUABREL_BYTES_HPP
#define QUABREL_BYTES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quabrel {

// A read-only view of received bytes (C++17 has no std::span).
struct ByteView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ByteView() = default;
    ByteView(const std::uint8_t* d, std::size_t n) : data(n == 0 ? nullptr : d), size(n) {}
    explicit ByteView(const std::vector<std::uint8_t>& v) : ByteView(v.data(), v.size()) {}

    // The part [offset, offset + count); the caller has checked the bounds.
    ByteView sub(std::size_t offset, std::size_t count) const {
        return ByteView(data + offset, count);
    }
};

// Walks a view front to back; every read fails instead of running past the end.
class Reader {
  public:
    explicit Reader(ByteView view) : view_(view) {}

    std::size_t remaining() const { return view_.size - pos_; }

    bool u8(std::uint8_t& out) {
        if (remaining() < 1) {
            return false;
        }
        out = view_.data[pos_++];
        return true;
    }

    bool u16(std::uint16_t& out) {
        if (remaining() < 2) {
            return false;
        }
        out = static_cast<std::uint16_t>((view_.data[pos_] << 8) | view_.data[pos_ + 1]);
        pos_ += 2;
        return true;
    }

    bool take(std::size_t count, ByteView& out) {
        if (remaining() < count) {
            return false;
        }
        out = view_.sub(pos_, count);
        pos_ += count;
        return true;
    }

    bool skip(std::size_t count) {
        ByteView ignored;
        return take(count, ignored);
    }

  private:
    ByteView view_;
    std::size_t pos_ = 0;
};

inline void put_u8(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

inline void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}

inline void put_u24(std::vector<std::uint8_t>& out, unsigned long value) {
    put_u8(out, static_cast<unsigned>(value >> 16));
    put_u8(out, static_cast<unsigned>(value >> 8));
    put_u8(out, static_cast<unsigned>(value));
}

}  // namespace quabrel

#endif
