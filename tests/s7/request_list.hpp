// The requests of a Qb_ReadList list over buffers of their own, the same requests made by the
// single Cli_ calls, and what each ended with, for tests that compare the two ways.
#ifndef PELORIN_TESTS_S7_REQUEST_LIST_HPP
#define PELORIN_TESTS_S7_REQUEST_LIST_HPP

#include <array>
#include <cstdint>
#include <deque>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "item_records.hpp"
#include "quabrel.h"

namespace request_list {

using Bytes = std::vector<std::uint8_t>;
using item_records::ItemRecords;
using item_records::kUnset;

constexpr std::uint8_t kGuard = 0xEE;  // the bytes after each buffer, never to be written
constexpr std::size_t kGuardSize = 4;

inline std::string hex(const Bytes& bytes) {
    std::ostringstream out;
    for (std::uint8_t b : bytes) {
        out << std::hex << std::setw(2) << std::setfill('0') << int{b};
    }
    return out.str();
}

// The requests of a list over buffers of their own with guard bytes after each, so that any
// byte written where it must not shows.
class Requests {
  public:
    Requests& area(int area, int db, int start, int amount) {
        buffers_.emplace_back(static_cast<std::size_t>(amount > 0 ? amount : 0) + kGuardSize,
                              kGuard);
        push(TQbRequest{QbRequestArea, kUnset, area, db, start, amount, nullptr});
        return *this;
    }
    Requests& items(const std::vector<std::array<int, 4>>& reads) {
        items_.emplace_back();
        for (const auto& r : reads) {
            items_.back().add(r[0], r[1], r[2], r[3]);
        }
        buffers_.emplace_back();
        push(TQbRequest{QbRequestItems, kUnset, 0, 0, 0, static_cast<std::int32_t>(reads.size()),
                        nullptr});
        return *this;
    }
    Requests& clock() {
        buffers_.emplace_back(sizeof(S7ClockRecord), kGuard);
        push(TQbRequest{QbRequestClock, kUnset, 0, 0, 0, 0, nullptr});
        return *this;
    }
    Requests& status() {
        buffers_.emplace_back(sizeof(int), kGuard);
        push(TQbRequest{QbRequestStatus, kUnset, 0, 0, 0, 0, nullptr});
        return *this;
    }

    // The list, its pointers set; valid until the next request is added.
    TQbRequest* get() {
        std::size_t item_list = 0;
        for (std::size_t i = 0; i < list_.size(); ++i) {
            list_[i].pdata = list_[i].Kind == QbRequestItems
                                 ? static_cast<void*>(items_[item_list++].get())
                                 : static_cast<void*>(buffers_[i].data());
        }
        return list_.data();
    }
    int count() const { return static_cast<int>(list_.size()); }
    const TQbRequest& operator[](std::size_t i) const { return list_[i]; }
    int result(std::size_t i) const { return list_[i].Result; }

    // Gives each request the Result of its own Cli_ call.
    void read_singly(S7Object client) {
        TQbRequest* list = get();
        for (int i = 0; i < count(); ++i) {
            TQbRequest& r = list[i];
            switch (r.Kind) {
                case QbRequestArea:
                    r.Result = read_area(client, r);
                    break;
                case QbRequestItems:
                    r.Result =
                        Cli_ReadMultiVars(client, static_cast<TS7DataItem*>(r.pdata), r.Amount);
                    break;
                case QbRequestClock:
                    r.Result = Cli_GetPlcDateTime(client, static_cast<S7ClockRecord*>(r.pdata));
                    break;
                default:
                    r.Result = Cli_GetPlcStatus(client, static_cast<int*>(r.pdata));
                    break;
            }
        }
    }

    // The request's Result and every byte the call could have written, guards included.
    std::string outcome(std::size_t i) {
        get();
        std::ostringstream out;
        out << "result " << list_[i].Result;
        if (list_[i].Kind != QbRequestItems) {
            out << " bytes " << hex(buffers_[i]);
            return out.str();
        }
        std::size_t which = 0;
        for (std::size_t j = 0; j < i; ++j) {
            which += list_[j].Kind == QbRequestItems ? 1 : 0;
        }
        const ItemRecords& records = items_[which];
        for (int j = 0; j < records.count(); ++j) {
            const auto k = static_cast<std::size_t>(j);
            out << " | item " << records[k].Result << " " << hex(records.data(k))
                << (records.guard_kept(k) ? "" : " guard overwritten");
        }
        return out.str();
    }

    // Nothing written but the Result.
    bool untouched(std::size_t i) {
        if (list_[i].Kind != QbRequestItems) {
            return buffers_[i] == Bytes(buffers_[i].size(), kGuard);
        }
        std::size_t which = 0;
        for (std::size_t j = 0; j < i; ++j) {
            which += list_[j].Kind == QbRequestItems ? 1 : 0;
        }
        return items_[which].untouched();
    }

  private:
    static int read_area(S7Object client, const TQbRequest& r) {
        switch (r.Area) {
            case 0x81:
                return Cli_EBRead(client, r.Start, r.Amount, r.pdata);
            case 0x82:
                return Cli_ABRead(client, r.Start, r.Amount, r.pdata);
            case 0x83:
                return Cli_MBRead(client, r.Start, r.Amount, r.pdata);
            default:
                return Cli_DBRead(client, r.DBNumber, r.Start, r.Amount, r.pdata);
        }
    }

    void push(const TQbRequest& r) { list_.push_back(r); }

    std::vector<TQbRequest> list_;
    std::deque<Bytes> buffers_;  // one per request; empty for a multi-item read
    std::deque<ItemRecords> items_;
};

}  // namespace request_list

#endif
