// ISO-on-TCP framing: TPKT headers, connection request and confirm, data TPDUs.
#include "iso.hpp"

namespace quabrel {
namespace iso {
namespace {

constexpr std::uint8_t kCodeMask = 0xF0;            // ISO 8073: TPDU code in the high nibble
constexpr std::uint8_t kConnectRequest = 0xE0;      // ISO 8073: CR
constexpr std::uint8_t kConnectConfirm = 0xD0;      // ISO 8073: CC
constexpr std::uint8_t kDisconnectRequest = 0x80;   // ISO 8073: DR
constexpr std::uint8_t kError = 0x70;               // ISO 8073: ER
constexpr std::uint8_t kData = 0xF0;                // ISO 8073: DT
constexpr std::uint8_t kEndOfTsdu = 0x80;           // ISO 8073: EOT bit of the DT TPDU-NR byte
constexpr std::uint8_t kClassMask = 0xF0;           // ISO 8073: class in the high nibble
constexpr std::uint8_t kParamTpduSize = 0xC0;       // ISO 8073: TPDU size parameter
constexpr std::uint8_t kParamCallingTsap = 0xC1;    // ISO 8073: calling (source) TSAP
constexpr std::uint8_t kParamCalledTsap = 0xC2;     // ISO 8073: called (destination) TSAP
constexpr std::uint8_t kTpduSize1024 = 0x0A;        // ISO 8073: 2^10 octets
constexpr std::uint16_t kSourceReference = 0x0001;  // ISO 8073: our reference in CR
constexpr std::size_t kFixedCrCcHeader = 7;         // LI, code, dst-ref (2), src-ref (2), class
constexpr std::size_t kMinTpkt = kTpktHeaderSize + kDtHeaderSize;

}  // namespace

std::vector<std::uint8_t> connect_request(std::uint16_t local_tsap, std::uint16_t remote_tsap) {
    std::vector<std::uint8_t> tpdu;
    put_u8(tpdu, 0);  // length indicator, set below
    put_u8(tpdu, kConnectRequest);
    put_u16(tpdu, 0);  // destination reference: not known yet
    put_u16(tpdu, kSourceReference);
    put_u8(tpdu, 0);  // class 0, no options
    put_u8(tpdu, kParamTpduSize);
    put_u8(tpdu, 1);
    put_u8(tpdu, kTpduSize1024);
    put_u8(tpdu, kParamCallingTsap);
    put_u8(tpdu, 2);
    put_u16(tpdu, local_tsap);
    put_u8(tpdu, kParamCalledTsap);
    put_u8(tpdu, 2);
    put_u16(tpdu, remote_tsap);
    tpdu[0] = static_cast<std::uint8_t>(tpdu.size() - 1);

    std::vector<std::uint8_t> frame;
    put_u8(frame, kTpktVersion);
    put_u8(frame, 0);  // reserved
    put_u16(frame, static_cast<unsigned>(kTpktHeaderSize + tpdu.size()));
    frame.insert(frame.end(), tpdu.begin(), tpdu.end());
    return frame;
}

std::vector<std::uint8_t> data_frame(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(kMinTpkt + payload.size());
    put_u8(frame, kTpktVersion);
    put_u8(frame, 0);  // reserved
    put_u16(frame, static_cast<unsigned>(kMinTpkt + payload.size()));
    put_u8(frame, kDtHeaderSize - 1);  // length indicator
    put_u8(frame, kData);
    put_u8(frame, kEndOfTsdu);  // whole TSDU in this TPDU, TPDU-NR 0
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Code parse_tpkt_header(ByteView header, std::size_t max_total, std::size_t& tpdu_size) {
    Reader r(header);
    std::uint8_t version = 0;
    std::uint8_t reserved = 0;
    std::uint16_t length = 0;
    if (!r.u8(version) || !r.u8(reserved) || !r.u16(length)) {
        return Code::kIsoInvalidTpkt;
    }
    if (version != kTpktVersion || reserved != 0) {
        return Code::kIsoInvalidTpkt;
    }
    if (length < kMinTpkt || length > max_total) {
        return Code::kIsoTpktLength;
    }
    tpdu_size = length - kTpktHeaderSize;
    return Code::kOk;
}

Code parse_connect_confirm(ByteView tpdu) {
    Reader r(tpdu);
    std::uint8_t li = 0;
    std::uint8_t code = 0;
    if (!r.u8(li) || !r.u8(code)) {
        return Code::kIsoInvalidConfirm;
    }
    const std::uint8_t kind = code & kCodeMask;
    if (kind == kDisconnectRequest || kind == kError) {
        return Code::kIsoConnectRejected;
    }
    // Class 0 carries no user data in CC, so the header is the whole TPDU.
    if (kind != kConnectConfirm || li + 1u != tpdu.size || li + 1u < kFixedCrCcHeader) {
        return Code::kIsoInvalidConfirm;
    }
    std::uint16_t dst_ref = 0;
    std::uint16_t src_ref = 0;
    std::uint8_t klass = 0;
    if (!r.u16(dst_ref) || !r.u16(src_ref) || !r.u8(klass) || (klass & kClassMask) != 0) {
        return Code::kIsoInvalidConfirm;
    }
    // Variable part: parameters as code, length, value; each must fit what is left.
    while (r.remaining() > 0) {
        std::uint8_t param = 0;
        std::uint8_t size = 0;
        ByteView value;
        if (!r.u8(param) || !r.u8(size) || !r.take(size, value)) {
            return Code::kIsoInvalidConfirm;
        }
        // TPDU size 2^7 .. 2^13 octets (ISO 8073); ours are far below any of them.
        if (param == kParamTpduSize && (size != 1 || value.data[0] < 7 || value.data[0] > 13)) {
            return Code::kIsoInvalidConfirm;
        }
    }
    return Code::kOk;
}

Code parse_data_tpdu(ByteView tpdu, bool& end_of_tsdu, ByteView& payload) {
    Reader r(tpdu);
    std::uint8_t li = 0;
    std::uint8_t code = 0;
    if (!r.u8(li) || !r.u8(code)) {
        return Code::kIsoInvalidTpdu;
    }
    const std::uint8_t kind = code & kCodeMask;
    if (kind == kDisconnectRequest || kind == kError) {
        return Code::kIsoDisconnected;
    }
    std::uint8_t nr = 0;
    if (code != kData || li != kDtHeaderSize - 1 || !r.u8(nr)) {
        return Code::kIsoInvalidTpdu;
    }
    end_of_tsdu = (nr & kEndOfTsdu) != 0;
    r.take(r.remaining(), payload);
    return Code::kOk;
}

Code TsduAssembler::push(ByteView chunk, bool& done) {
    done = false;
    if (chunk.size != wanted()) {
        return Code::kCliInternalError;
    }
    if (in_header_) {
        const Code c = parse_tpkt_header(chunk, kMinTpkt + max_tsdu_, tpdu_size_);
        if (c != Code::kOk) {
            return c;
        }
        in_header_ = false;
        return Code::kOk;
    }
    bool last = false;
    ByteView payload;
    const Code c = parse_data_tpdu(chunk, last, payload);
    if (c != Code::kOk) {
        return c;
    }
    // An empty fragment that does not end the answer would let a peer stall us forever.
    if (payload.size == 0 && !last) {
        return Code::kIsoInvalidTpdu;
    }
    if (payload.size > max_tsdu_ - tsdu_.size()) {
        return Code::kIsoAnswerTooLong;
    }
    tsdu_.insert(tsdu_.end(), payload.data, payload.data + payload.size);
    in_header_ = true;
    done = last;
    return Code::kOk;
}

}  // namespace iso
}  // namespace quabrel
