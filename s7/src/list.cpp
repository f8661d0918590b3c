// Requests in flight together: argument checks as the single calls make them, the sliding
// window, answers matched by PDU reference, and failures spread as a broken connection demands.
#include "list.hpp"

#include <algorithm>
#include <cstring>

#include "s7pdu.hpp"

namespace quabrel {
namespace {

constexpr std::int32_t kWordLenByte = 0x02;  // Snap7 item record: Start and Amount count bytes
constexpr std::size_t kReferenceOffset = 4;  // S7 header: protocol id, ROSCTR, redundancy id

bool known_area(std::int32_t area) {
    switch (area) {
        case static_cast<std::int32_t>(s7::Area::kInputs):
        case static_cast<std::int32_t>(s7::Area::kOutputs):
        case static_cast<std::int32_t>(s7::Area::kMerkers):
        case static_cast<std::int32_t>(s7::Area::kDataBlock):
            return true;
        default:
            return false;
    }
}

// The byte range of a read as the caller gave it, checked without the PDU.
bool byte_range(std::int32_t area, std::int32_t db, std::int32_t start, std::int32_t amount,
                const void* pdata) {
    if (!known_area(area) || pdata == nullptr || start < 0 || amount <= 0 ||
        static_cast<long long>(start) + amount - 1 > s7::kMaxByteAddress) {
        return false;
    }
    return area != static_cast<std::int32_t>(s7::Area::kDataBlock) || (db >= 0 && db <= 0xFFFF);
}

// One request of the list while its pieces travel.
struct Job {
    TQbRequest* request = nullptr;
    Code refused = Code::kOk;         // its arguments' fault: it never leaves
    std::vector<s7::ReadItem> items;  // a multi-item read, counts set once it fits the PDU
    std::vector<std::size_t> counts;
    // An area read of several pieces gathers them here and gives the caller only the bytes
    // before its first failing piece, as the single call would have read them.
    std::vector<std::uint8_t> staging;
    std::size_t first_piece = 0;
    std::size_t pieces = 0;
    bool failed = false;  // one of its pieces failed: the rest stay unsent
};

// One request on the wire: a whole request, or one PDU-sized piece of an area read.
struct Piece {
    std::size_t job = 0;
    std::size_t offset = 0;  // area reads: the piece's first byte within the request
    std::size_t count = 0;
    std::uint16_t reference = 0;
    Clock::time_point deadline;
    Code code = Code::kOk;
};

class ListRun {
  public:
    ListRun(Link& link, const ListSettings& settings, std::uint16_t& reference)
        : link_(link), settings_(settings), reference_(reference), down_(settings.down) {}

    Code run(TQbRequest* list, std::size_t count) {
        prepare(list, count);
        const std::size_t jobs = std::max<std::size_t>(settings_.jobs, 1);
        for (;;) {
            while (in_flight_.size() < jobs && next_ < pieces_.size()) {
                take(next_++);
            }
            if (in_flight_.empty()) {
                break;
            }
            receive();
        }
        finish();
        return broke_;
    }

  private:
    static Code check(TQbRequest& r, Job& job) {
        switch (r.Kind) {
            case QbRequestArea:
                return byte_range(r.Area, r.DBNumber, r.Start, r.Amount, r.pdata)
                           ? Code::kOk
                           : Code::kCliInvalidParameter;
            case QbRequestItems:
                return check_items(r, job);
            case QbRequestClock:
            case QbRequestStatus:
                return r.pdata != nullptr ? Code::kOk : Code::kCliInvalidParameter;
            default:
                return Code::kCliInvalidParameter;
        }
    }

    static Code check_items(TQbRequest& r, Job& job) {
        if (r.pdata == nullptr || r.Amount <= 0) {
            return Code::kCliInvalidParameter;
        }
        if (static_cast<std::size_t>(r.Amount) > s7::kMaxReadItems) {
            return Code::kCliTooManyItems;
        }
        const auto* records = static_cast<const TS7DataItem*>(r.pdata);
        for (std::int32_t i = 0; i < r.Amount; ++i) {
            const TS7DataItem& item = records[i];
            if (item.WordLen != kWordLenByte ||
                !byte_range(item.Area, item.DBNumber, item.Start, item.Amount, item.pdata)) {
                return Code::kCliInvalidParameter;
            }
            s7::ReadItem read;
            read.area = static_cast<s7::Area>(item.Area);
            read.db =
                read.area == s7::Area::kDataBlock ? static_cast<std::uint16_t>(item.DBNumber) : 0;
            read.start = item.Start;
            job.items.push_back(read);
            job.counts.push_back(static_cast<std::size_t>(item.Amount));
        }
        return Code::kOk;
    }

    void prepare(TQbRequest* list, std::size_t count) {
        jobs_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            Job& job = jobs_[i];
            job.request = &list[i];
            job.refused = check(list[i], job);
            if (job.refused != Code::kOk) {
                continue;
            }
            job.first_piece = pieces_.size();
            if (list[i].Kind != QbRequestArea || down_ != Code::kOk) {
                pieces_.push_back(Piece{i, 0, 0, 0, {}, Code::kOk});
                job.pieces = 1;
                continue;
            }
            // Cut as the single call cuts it, by the PDU only a standing connection has.
            const auto amount = static_cast<std::size_t>(list[i].Amount);
            const std::size_t chunk = s7::max_read_bytes(settings_.pdu);
            for (std::size_t done = 0; done < amount; done += chunk) {
                pieces_.push_back(Piece{i, done, std::min(chunk, amount - done), 0, {}, Code::kOk});
                ++job.pieces;
            }
            if (job.pieces > 1) {
                job.staging.resize(amount);
            }
        }
    }

    // Both ways within the PDU, or a multi-item read does not leave: it is never split.
    bool fits(Job& job) const {
        const std::size_t pdu = settings_.pdu;
        for (std::size_t bytes : job.counts) {
            if (bytes > s7::max_read_bytes(pdu)) {
                return false;  // checked alone first, so that the sum cannot wrap
            }
        }
        if (s7::read_request_size(job.items.size()) > pdu ||
            s7::read_answer_size(job.counts) > pdu) {
            return false;
        }
        for (std::size_t i = 0; i < job.items.size(); ++i) {
            job.items[i].count = static_cast<std::uint16_t>(job.counts[i]);
        }
        return true;
    }

    std::vector<std::uint8_t> request_of(const Job& job, const Piece& piece) const {
        const TQbRequest& r = *job.request;
        switch (r.Kind) {
            case QbRequestArea: {
                const auto area = static_cast<s7::Area>(r.Area);
                const auto db =
                    static_cast<std::uint16_t>(area == s7::Area::kDataBlock ? r.DBNumber : 0);
                return s7::read_request(piece.reference, area, db,
                                        r.Start + static_cast<long>(piece.offset),
                                        static_cast<std::uint16_t>(piece.count));
            }
            case QbRequestItems:
                return s7::read_request(piece.reference, job.items);
            case QbRequestClock:
                return s7::clock_request(piece.reference);
            default:
                return s7::plc_status_request(piece.reference);
        }
    }

    // Sends the piece, or gives it the reason it stays unsent.
    void take(std::size_t index) {
        Piece& piece = pieces_[index];
        Job& job = jobs_[piece.job];
        if (job.failed) {
            return;  // the single call stops at its first failing piece
        }
        Code c = down_;
        if (c == Code::kOk && job.request->Kind == QbRequestItems && !fits(job)) {
            c = Code::kCliSizeOverPdu;
        }
        if (c == Code::kOk && settings_.limited &&
            settings_.deadline - Clock::now() < kLeaveMargin) {
            c = Code::kCliTimeLimit;
        }
        if (c != Code::kOk) {
            piece.code = c;
            job.failed = true;
            return;
        }
        piece.reference = next_reference(reference_);
        c = link_.send(request_of(job, piece));
        piece.deadline = Clock::now() + kReceiveTimeout;
        in_flight_.push_back(index);
        if (c != Code::kOk) {
            break_connection(c);
        }
    }

    void receive() {
        // Sent in order, the oldest piece in flight has the nearest deadline.
        std::vector<std::uint8_t> answer;
        const Code c = link_.receive(pieces_[in_flight_.front()].deadline, answer);
        if (c != Code::kOk) {
            break_connection(c);
            return;
        }
        // An answer that matches no piece in flight (a stranger or a second answer) is checked
        // against the oldest one, which finds its reference wrong.
        auto match = in_flight_.begin();
        if (answer.size() >= kReferenceOffset + 2) {
            const auto reference = static_cast<std::uint16_t>((answer[kReferenceOffset] << 8) |
                                                              answer[kReferenceOffset + 1]);
            const auto found =
                std::find_if(in_flight_.begin(), in_flight_.end(),
                             [&](std::size_t i) { return pieces_[i].reference == reference; });
            if (found != in_flight_.end()) {
                match = found;
            }
        }
        Piece& piece = pieces_[*match];
        in_flight_.erase(match);
        piece.code = parse(piece, ByteView(answer));
        if (piece.code != Code::kOk) {
            jobs_[piece.job].failed = true;
            if (breaks_connection(piece.code)) {
                break_connection(piece.code);
            }
        }
    }

    Code parse(const Piece& piece, ByteView answer) {
        Job& job = jobs_[piece.job];
        TQbRequest& r = *job.request;
        switch (r.Kind) {
            case QbRequestArea: {
                std::uint8_t* out = job.staging.empty() ? static_cast<std::uint8_t*>(r.pdata)
                                                        : job.staging.data() + piece.offset;
                return s7::parse_read_answer(answer, piece.reference, piece.count, out);
            }
            case QbRequestItems: {
                std::vector<s7::ItemResult> results;
                const Code c = s7::parse_read_answer(answer, piece.reference, job.counts, results);
                if (c != Code::kOk) {
                    return c;
                }
                auto* records = static_cast<TS7DataItem*>(r.pdata);
                for (std::size_t i = 0; i < results.size(); ++i) {
                    if (results[i].code == Code::kOk && results[i].data.size > 0) {
                        std::memcpy(records[i].pdata, results[i].data.data, results[i].data.size);
                    }
                    records[i].Result = static_cast<std::int32_t>(results[i].code);
                }
                return Code::kOk;
            }
            case QbRequestClock: {
                S7ClockRecord record{};
                const Code c = s7::parse_clock_answer(answer, piece.reference, record);
                if (c == Code::kOk) {
                    *static_cast<S7ClockRecord*>(r.pdata) = record;
                }
                return c;
            }
            default: {
                int status = s7::kPlcStatusUnknown;
                const Code c = s7::parse_plc_status_answer(answer, piece.reference, status);
                if (c == Code::kOk) {
                    *static_cast<int*>(r.pdata) = status;
                }
                return c;
            }
        }
    }

    // Every piece in flight fails with what broke the connection, and every one still to
    // leave fails with it as a call on the closed connection would.
    void break_connection(Code code) {
        for (std::size_t index : in_flight_) {
            pieces_[index].code = code;
            jobs_[pieces_[index].job].failed = true;
        }
        in_flight_.clear();
        if (broke_ == Code::kOk) {
            broke_ = code;
            down_ = code;
        }
    }

    void finish() {
        for (Job& job : jobs_) {
            Code result = job.refused;
            std::size_t whole = 0;  // pieces before the first failing one
            if (result == Code::kOk) {
                while (whole < job.pieces && pieces_[job.first_piece + whole].code == Code::kOk) {
                    ++whole;
                }
                if (whole < job.pieces) {
                    result = pieces_[job.first_piece + whole].code;
                }
            }
            if (!job.staging.empty() && whole > 0) {
                const Piece& end = pieces_[job.first_piece + whole - 1];
                std::memcpy(job.request->pdata, job.staging.data(), end.offset + end.count);
            }
            job.request->Result = static_cast<std::int32_t>(result);
        }
    }

    Link& link_;
    const ListSettings& settings_;
    std::uint16_t& reference_;
    Code down_;
    Code broke_ = Code::kOk;
    std::vector<Job> jobs_;
    std::vector<Piece> pieces_;
    std::size_t next_ = 0;
    std::vector<std::size_t> in_flight_;  // indexes of pieces_, oldest first
};

}  // namespace

std::uint16_t next_reference(std::uint16_t& reference) {
    reference = static_cast<std::uint16_t>(reference + 1);
    if (reference == 0) {
        reference = 1;
    }
    return reference;
}

Code read_list(Link& link, const ListSettings& settings, std::uint16_t& reference, TQbRequest* list,
               std::size_t count) {
    return ListRun(link, settings, reference).run(list, count);
}

}  // namespace quabrel
