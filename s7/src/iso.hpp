// ISO-on-TCP framing: RFC 1006 TPKT around ISO 8073 class 0 TPDUs. Pure functions, no I/O.
#ifndef QUABREL_ISO_HPP
#define QUABREL_ISO_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.hpp"
#include "errors.hpp"

namespace quabrel {
namespace iso {

constexpr std::size_t kTpktHeaderSize = 4;  // RFC 1006: version, reserved, length (2)
constexpr std::uint8_t kTpktVersion = 3;    // RFC 1006: TPKT version
constexpr std::size_t kDtHeaderSize = 3;    // ISO 8073 DT: LI, code, EOT + TPDU-NR
// ISO 8073: the length indicator is one byte, so a TPDU header never exceeds 255 bytes.
constexpr std::size_t kMaxControlTpkt = kTpktHeaderSize + 255;

// A connection request TPDU in its TPKT, proposing TPDU size 1024 and the two TSAPs.
std::vector<std::uint8_t> connect_request(std::uint16_t local_tsap, std::uint16_t remote_tsap);

// One data TPDU in its TPKT carrying a whole request (end of TSDU set).
std::vector<std::uint8_t> data_frame(const std::vector<std::uint8_t>& payload);

// Checks a TPKT header (4 bytes) and gives the size of the TPDU that follows it.
// max_total caps the whole TPKT, header included.
Code parse_tpkt_header(ByteView header, std::size_t max_total, std::size_t& tpdu_size);

// Checks the TPDU answering a connection request: a connection confirm of class 0.
Code parse_connect_confirm(ByteView tpdu);

// Checks a data TPDU and gives its user data and whether it ends the TSDU.
Code parse_data_tpdu(ByteView tpdu, bool& end_of_tsdu, ByteView& payload);

// Joins the data TPDUs of one answer. Feed it exactly wanted() bytes at a time, as received.
class TsduAssembler {
  public:
    explicit TsduAssembler(std::size_t max_tsdu) : max_tsdu_(max_tsdu) {}

    std::size_t wanted() const { return in_header_ ? kTpktHeaderSize : tpdu_size_; }

    // Takes the next wanted() bytes; sets done once the last TPDU of the answer is in.
    Code push(ByteView chunk, bool& done);

    const std::vector<std::uint8_t>& tsdu() const { return tsdu_; }

  private:
    std::size_t max_tsdu_;
    bool in_header_ = true;
    std::size_t tpdu_size_ = 0;
    std::vector<std::uint8_t> tsdu_;
};

}  // namespace iso
}  // namespace quabrel

#endif
