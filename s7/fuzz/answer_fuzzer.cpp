// libFuzzer target: everything the library parses from a controller, fed from raw bytes.
//
// Input: one byte choosing the parser, two bytes of read size, then the bytes as they would
// arrive on the TCP connection (TPKTs), or an address text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "address.hpp"
#include "iso.hpp"
#include "s7pdu.hpp"

namespace {

using quabrel::ByteView;
using quabrel::Code;

constexpr std::uint16_t kReference = 0x0001;  // the corpus answers carry reference 1

// Joins data TPDUs as the client does; false when the stream is malformed or ends early.
bool assemble(ByteView stream, std::size_t pdu, std::vector<std::uint8_t>& tsdu) {
    quabrel::iso::TsduAssembler assembler(pdu);
    std::size_t pos = 0;
    bool done = false;
    while (!done) {
        const std::size_t wanted = assembler.wanted();
        if (stream.size - pos < wanted) {
            return false;
        }
        if (assembler.push(stream.sub(pos, wanted), done) != Code::kOk) {
            return false;
        }
        pos += wanted;
    }
    tsdu = assembler.tsdu();
    return true;
}

void connect_confirm(ByteView stream) {
    std::size_t size = 0;
    if (stream.size < quabrel::iso::kTpktHeaderSize ||
        quabrel::iso::parse_tpkt_header(stream.sub(0, quabrel::iso::kTpktHeaderSize),
                                        quabrel::iso::kMaxControlTpkt, size) != Code::kOk ||
        stream.size - quabrel::iso::kTpktHeaderSize < size) {
        return;
    }
    quabrel::iso::parse_connect_confirm(stream.sub(quabrel::iso::kTpktHeaderSize, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint8_t mode = data[0] % 5;
    const std::size_t pdu = quabrel::s7::kPduRequested;
    // Read size 1 .. the most one answer can carry, as the client would ask.
    const std::size_t count =
        1 + static_cast<std::size_t>((data[1] << 8) | data[2]) % quabrel::s7::max_read_bytes(pdu);
    const ByteView stream(data + 3, size - 3);

    std::vector<std::uint8_t> tsdu;
    switch (mode) {
        case 0:
            connect_confirm(stream);
            break;
        case 1:
            if (assemble(stream, pdu, tsdu)) {
                std::uint16_t granted = 0;
                quabrel::s7::parse_setup_answer(ByteView(tsdu), kReference, pdu, granted);
            }
            break;
        case 2:
            if (assemble(stream, pdu, tsdu)) {
                // Exactly count bytes: an over-read or over-write here shows under ASan.
                std::vector<std::uint8_t> out(count);
                quabrel::s7::parse_read_answer(ByteView(tsdu), kReference, count, out.data());
            }
            break;
        case 3:
            if (assemble(stream, pdu, tsdu)) {
                S7ClockRecord clock{};
                quabrel::s7::parse_clock_answer(ByteView(tsdu), kReference, clock);
            }
            break;
        default: {
            const std::string text(reinterpret_cast<const char*>(stream.data), stream.size);
            quabrel::Endpoint endpoint;
            quabrel::parse_address(text.c_str(), endpoint);
            break;
        }
    }
    return 0;
}
