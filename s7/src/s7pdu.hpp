// S7 communication PDUs: building requests and checking answers. Pure functions, no I/O.
#ifndef QUABREL_S7PDU_HPP
#define QUABREL_S7PDU_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.hpp"
#include "errors.hpp"
#include "quabrel.h"

namespace quabrel {
namespace s7 {

constexpr std::uint16_t kPduRequested = 960;  // S7 setup: PDU length we ask for
// Smallest PDU we work with: it must hold the clock answer (36 bytes) and a one-byte read.
constexpr std::uint16_t kMinPdu = 36;
// A read request around its items: job header (10), function and item count (2).
constexpr std::size_t kReadRequestOverhead = 12;
constexpr std::size_t kReadRequestItemSize = 12;  // S7 item: variable addressing, S7ANY
// A read answer around its data items: acknowledge header (12), function and item count (2).
constexpr std::size_t kReadAnswerHeader = 14;
constexpr std::size_t kDataItemHeader = 4;  // S7 data item: return code, transport size, length
// A one-item read answer around its data.
constexpr std::size_t kReadAnswerOverhead = kReadAnswerHeader + kDataItemHeader;
// Most items we put in one read var request, as the Snap7 client does.
constexpr std::size_t kMaxReadItems = 20;

// Memory areas of an S7 read var item.
enum class Area : std::uint8_t {
    kInputs = 0x81,     // S7 area: process inputs (E / I)
    kOutputs = 0x82,    // S7 area: process outputs (A / Q)
    kMerkers = 0x83,    // S7 area: flags (M)
    kDataBlock = 0x84,  // S7 area: data blocks (DB)
};

// Highest byte address: the item address holds byte * 8 + bit in three bytes.
constexpr long kMaxByteAddress = 0xFFFFFF >> 3;

// The most data bytes one read answer can carry under a PDU length.
inline std::size_t max_read_bytes(std::size_t pdu) {
    return pdu - kReadAnswerOverhead;
}

// The size of a read var request for the given number of items.
inline std::size_t read_request_size(std::size_t items) {
    return kReadRequestOverhead + kReadRequestItemSize * items;
}

// The size of the answer to a read var request of these byte counts when every item succeeds:
// each data item is padded to an even length, except the last.
std::size_t read_answer_size(const std::vector<std::size_t>& counts);

// Parallel jobs (max AmQ calling and called) the setup asks for: at most kMaxJobs, kJobs unless
// the caller caps them.
constexpr std::uint16_t kMaxJobs = 8;
constexpr std::uint16_t kJobs = kMaxJobs;

// A setup communication job asking for pdu_length and for jobs parallel jobs both ways.
std::vector<std::uint8_t> setup_request(std::uint16_t reference, std::uint16_t pdu_length,
                                        std::uint16_t jobs);

// Checks a setup communication answer and gives the PDU length the controller grants,
// which must lie in kMinPdu .. requested, and the parallel jobs: the fewer of its calling and
// called fields, 0 taken as 1, at most jobs_requested.
Code parse_setup_answer(ByteView pdu, std::uint16_t reference, std::uint16_t requested,
                        std::uint16_t jobs_requested, std::uint16_t& granted,
                        std::uint16_t& jobs_granted);

// One item of a read var request: count bytes from byte address start (checked by the caller).
struct ReadItem {
    Area area = Area::kDataBlock;
    std::uint16_t db = 0;  // sent only for data blocks
    long start = 0;
    std::uint16_t count = 0;
};

// One read var request for the items, in their order.
std::vector<std::uint8_t> read_request(std::uint16_t reference, const std::vector<ReadItem>& items);

// One read var item for count bytes from byte address start (checked by the caller).
std::vector<std::uint8_t> read_request(std::uint16_t reference, Area area, std::uint16_t db,
                                       long start, std::uint16_t count);

// Checks a read var answer for exactly count bytes and copies them to out (only on success).
Code parse_read_answer(ByteView pdu, std::uint16_t reference, std::size_t count, std::uint8_t* out);

// What one item of a read var answer brought: its own result, and its bytes when that is kOk.
struct ItemResult {
    Code code = Code::kOk;
    ByteView data;
};

// Checks a read var answer to items of the given byte counts. Returns kOk for an answer that
// matches the request, with each item's result in results (data pointing into pdu); any other
// code is for the request as a whole, and results is then left empty.
Code parse_read_answer(ByteView pdu, std::uint16_t reference,
                       const std::vector<std::size_t>& counts, std::vector<ItemResult>& results);

// User data request of the time functions group, read clock.
std::vector<std::uint8_t> clock_request(std::uint16_t reference);

// Checks a read clock answer and turns its BCD time stamp into the record.
Code parse_clock_answer(ByteView pdu, std::uint16_t reference, S7ClockRecord& out);

// Turns the 10-byte BCD time stamp of a read clock answer into the record.
Code decode_clock(ByteView stamp, S7ClockRecord& out);

// The operating states Cli_GetPlcStatus gives, with the Snap7 client's values.
constexpr int kPlcStatusUnknown = S7CpuStatusUnknown;
constexpr int kPlcStatusStop = S7CpuStatusStop;
constexpr int kPlcStatusRun = S7CpuStatusRun;

// User data request of the CPU functions group, read SZL: the list 0x0424 (current mode
// transition), index 0.
std::vector<std::uint8_t> plc_status_request(std::uint16_t reference);

// Checks a read SZL answer to plc_status_request and gives the operating state its first
// record names.
Code parse_plc_status_answer(ByteView pdu, std::uint16_t reference, int& status);

// The operating state of a 0x0424 record's mode byte (BZU-ID).
int plc_status_of_mode(std::uint8_t bzu_id);

}  // namespace s7
}  // namespace quabrel

#endif
