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

constexpr std::uint16_t kPduRequested = 480;  // S7 setup: PDU length we ask for
// Smallest PDU we work with: it must hold the clock answer (36 bytes) and a one-byte read.
constexpr std::uint16_t kMinPdu = 36;
// A read answer around its data: header (12), parameter (2), data item header (4).
constexpr std::size_t kReadAnswerOverhead = 18;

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

std::vector<std::uint8_t> setup_request(std::uint16_t reference, std::uint16_t pdu_length);

// Checks a setup communication answer and gives the PDU length the controller grants,
// which must lie in kMinPdu .. requested.
Code parse_setup_answer(ByteView pdu, std::uint16_t reference, std::uint16_t requested,
                        std::uint16_t& granted);

// One read var item for count bytes from byte address start (checked by the caller).
std::vector<std::uint8_t> read_request(std::uint16_t reference, Area area, std::uint16_t db,
                                       long start, std::uint16_t count);

// Checks a read var answer for exactly count bytes and copies them to out (only on success).
Code parse_read_answer(ByteView pdu, std::uint16_t reference, std::size_t count, std::uint8_t* out);

// User data request of the time functions group, read clock.
std::vector<std::uint8_t> clock_request(std::uint16_t reference);

// Checks a read clock answer and turns its BCD time stamp into the record.
Code parse_clock_answer(ByteView pdu, std::uint16_t reference, S7ClockRecord& out);

// Turns the 10-byte BCD time stamp of a read clock answer into the record.
Code decode_clock(ByteView stamp, S7ClockRecord& out);

}  // namespace s7
}  // namespace quabrel

#endif
