// S7 frames as a controller sends them, and the requests a client sends as a controller reads
// them: the scripted servers of the tests, the canned peer and the benchmarks build them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

// --- Frames the server sends --------------------------------------------------------------

// TPKT around a data TPDU; last sets the end-of-TSDU flag.
Bytes dt(const Bytes& s7_pdu, bool last = true);
// The bytes cut into pieces of size bytes, the last one shorter when they do not divide evenly.
std::vector<Bytes> split(const Bytes& bytes, std::size_t size);
// The S7 PDU cut into data TPDUs of at most payload bytes each, every one in its TPKT; only the
// last ends the TSDU.
std::vector<Bytes> dt_pieces(const Bytes& s7_pdu, std::size_t payload);
// TPKT around the connection confirm of class 0.
Bytes connect_confirm();
// TPKT around a disconnect request.
Bytes disconnect_request();
// S7 acknowledge of a setup communication job, granting pdu and jobs parallel jobs both ways.
Bytes setup_ack(std::uint16_t reference, std::uint16_t pdu, std::uint16_t jobs = 1);
// S7 acknowledge of a one-item read var job carrying data (transport size BYTE, in bits).
Bytes read_ack(std::uint16_t reference, const Bytes& data);
// S7 acknowledge of a read var job of several items, each carrying its data (transport size
// BYTE, in bits), with a fill byte after odd data except for the last item.
Bytes read_items_ack(std::uint16_t reference, const std::vector<Bytes>& data);
// S7 acknowledge of a job refused in its header: error class and code, no parameter, no data;
// 0x81 0x04 is what a controller without PUT/GET access answers to every read.
Bytes header_error_ack(std::uint16_t reference, std::uint8_t error_class, std::uint8_t error_code);
// S7 user data answer of read clock with the 10-byte stamp.
Bytes clock_ack(std::uint16_t reference, const Bytes& stamp);

// S7 user data answer of read SZL 0x0424: one record whose mode byte (bzu-id) is given.
Bytes status_ack(std::uint16_t reference, std::uint8_t bzu_id);
// S7 user data answer of read SZL refusing the list, as the Snap7 server does for one it does
// not keep: parameter error 0xD402, data item "object does not exist".
Bytes status_refused(std::uint16_t reference);

// The answer to a one-item read, a clock query or a status query, in its data TPDU: every data
// byte 0x11, the clock 31 December 2021, 23:59:59, the controller in RUN.
Bytes answer_to(const Bytes& s7_pdu);

// --- What the server reads from requests --------------------------------------------------

std::uint16_t reference_of(const Bytes& s7_pdu);
struct ReadItem {
    std::uint8_t area = 0;
    std::uint16_t db = 0;
    long start = 0;  // byte address
    std::uint16_t count = 0;
};
// The one item of a read var job; false when the PDU is not such a job.
bool read_item_of(const Bytes& s7_pdu, ReadItem& item);
// The items of a read var job of one or more items; false when the PDU is not such a job.
bool read_items_of(const Bytes& s7_pdu, std::vector<ReadItem>& items);
// True for a user data request to read SZL 0x0424, index 0.
bool is_status_request(const Bytes& s7_pdu);

// --- Requests a client sends --------------------------------------------------------------

// S7 read var job of the items (transport size BYTE), as read_items_of reads it back.
Bytes read_job(std::uint16_t reference, const std::vector<ReadItem>& items);

}  // namespace support
