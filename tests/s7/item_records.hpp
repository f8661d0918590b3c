// The records of a multi-item read over buffers of their own, each with guard bytes after its
// Amount, so that any byte or Result the library writes where it must not shows.
#ifndef PELORIN_TESTS_S7_ITEM_RECORDS_HPP
#define PELORIN_TESTS_S7_ITEM_RECORDS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quabrel.h"

namespace item_records {

constexpr int kUnset = -12345;  // a Result the library has not written
constexpr std::uint8_t kUntouched = 0xEE;

class ItemRecords {
  public:
    static constexpr std::size_t kGuard = 4;

    void add(int area, int db, int start, int amount) {
        buffers_.emplace_back(static_cast<std::size_t>(amount) + kGuard, kUntouched);
        records_.push_back(TS7DataItem{area, 0x02, kUnset, db, start, amount, nullptr});
    }
    // The records, their pointers set; valid until the next add.
    TS7DataItem* get() {
        for (std::size_t i = 0; i < records_.size(); ++i) {
            records_[i].pdata = buffers_[i].data();
        }
        return records_.data();
    }
    int count() const { return static_cast<int>(records_.size()); }
    const TS7DataItem& operator[](std::size_t i) const { return records_[i]; }
    std::vector<std::uint8_t> data(std::size_t i) const {
        return std::vector<std::uint8_t>(buffers_[i].begin(), buffers_[i].end() - kGuard);
    }
    // True when nothing was written: no Result and no byte.
    bool untouched() const {
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (records_[i].Result != kUnset ||
                buffers_[i] != std::vector<std::uint8_t>(buffers_[i].size(), kUntouched)) {
                return false;
            }
        }
        return true;
    }
    bool guard_kept(std::size_t i) const {
        return std::vector<std::uint8_t>(buffers_[i].end() - kGuard, buffers_[i].end()) ==
               std::vector<std::uint8_t>(kGuard, kUntouched);
    }
    bool guards_kept() const {
        for (std::size_t i = 0; i < buffers_.size(); ++i) {
            if (!guard_kept(i)) {
                return false;
            }
        }
        return true;
    }

  private:
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<TS7DataItem> records_;
};

}  // namespace item_records

#endif
