// libFuzzer target: everything the library parses from a controller, fed from raw bytes.
//
// Input: one byte choosing the parser, two bytes of read size, then the bytes as they would
// arrive on the TCP connection (TPKTs), or an address text. For a multi-item read the second
// byte gives the item count and the stream starts with one byte of size per item. For a list
// the two bytes give the jobs granted and the request count, and the stream starts with one
// byte per request (kind in the low two bits, size above). Selectors: 0 confirm, 1 setup,
// 2 read, 3 clock, 4 address, 5 multi-item read, 6 status list, 7 list of requests in flight.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "address.hpp"
#include "errors.hpp"
#include "iso.hpp"
#include "list.hpp"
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

// A multi-item read as the client makes it: the answer must fit the PDU, or nothing is sent.
void multi_read(std::uint8_t items, ByteView input) {
    const std::size_t n = 1 + items % quabrel::s7::kMaxReadItems;
    if (input.size < n) {
        return;
    }
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < n; ++i) {
        counts.push_back(1 + std::size_t{input.data[i]});
    }
    const std::size_t pdu = quabrel::s7::kPduRequested;
    if (quabrel::s7::read_answer_size(counts) > pdu) {
        return;
    }
    std::vector<std::uint8_t> tsdu;
    if (!assemble(input.sub(n, input.size - n), pdu, tsdu)) {
        return;
    }
    std::vector<quabrel::s7::ItemResult> results;
    if (quabrel::s7::parse_read_answer(ByteView(tsdu), kReference, counts, results) != Code::kOk) {
        if (!results.empty()) {
            __builtin_trap();  // no item result for a request that failed
        }
        return;
    }
    if (results.size() != n) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (results[i].code != Code::kOk) {
            continue;
        }
        // Exactly the asked bytes, from inside the answer: ASan shows any copy beyond either.
        if (results[i].data.size != counts[i] || results[i].data.data < tsdu.data() ||
            results[i].data.data + counts[i] > tsdu.data() + tsdu.size()) {
            __builtin_trap();
        }
        std::vector<std::uint8_t> out(counts[i]);
        std::memcpy(out.data(), results[i].data.data, counts[i]);
    }
}

// The connection of a list: requests go nowhere, answers come from the fuzzer's stream. It
// checks that no more requests are in flight than granted and that nothing moves once the
// stream has failed.
class StreamLink final : public quabrel::Link {
  public:
    StreamLink(ByteView stream, std::size_t pdu, std::size_t jobs)
        : stream_(stream), pdu_(pdu), jobs_(jobs) {}

    Code send(const std::vector<std::uint8_t>&) override {
        if (failed_ || sent_ - answered_ >= jobs_) {
            __builtin_trap();
        }
        ++sent_;
        return Code::kOk;
    }

    Code receive(quabrel::Clock::time_point, std::vector<std::uint8_t>& answer) override {
        if (failed_ || sent_ == answered_) {
            __builtin_trap();  // nothing in flight to wait for
        }
        quabrel::iso::TsduAssembler assembler(pdu_);
        bool done = false;
        while (!done) {
            const std::size_t wanted = assembler.wanted();
            Code c = stream_.size - pos_ < wanted ? Code::kTcpReceiveTimeout : Code::kOk;
            if (c == Code::kOk) {
                c = assembler.push(stream_.sub(pos_, wanted), done);
                pos_ += wanted;
            }
            if (c != Code::kOk) {
                failed_ = true;
                return c;
            }
        }
        ++answered_;
        answer = assembler.tsdu();
        return Code::kOk;
    }

  private:
    ByteView stream_;
    std::size_t pos_ = 0;
    std::size_t pdu_;
    std::size_t jobs_;
    std::size_t sent_ = 0;
    std::size_t answered_ = 0;
    bool failed_ = false;
};

// A list of reads, items, clock and status queries under a PDU of 240, so that area reads come
// in pieces, answered from the stream in whatever order it has.
void list(std::uint8_t jobs_byte, std::uint8_t count_byte, ByteView input) {
    constexpr std::uint8_t kUntouched = 0xEE;
    constexpr std::uint16_t kPdu = 240;
    const std::size_t n = 1 + count_byte % 8;
    if (input.size < n) {
        return;
    }
    std::vector<TQbRequest> requests(n);
    std::vector<std::vector<std::uint8_t>> buffers(n);
    std::vector<std::vector<TS7DataItem>> records(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t kind = input.data[i] & 0x03;
        const int size = input.data[i] >> 2;
        TQbRequest& r = requests[i];
        r = TQbRequest{QbRequestArea + kind, -1, 0x84, 1, size, 1 + size * 16, nullptr};
        if (r.Kind == QbRequestItems) {
            r.Amount = 1 + size % 4;
            for (int j = 0; j < r.Amount; ++j) {
                buffers.emplace_back(static_cast<std::size_t>(1 + j), kUntouched);
                records[i].push_back(TS7DataItem{0x83, 0x02, -1, 0, j, 1 + j, nullptr});
            }
        }
        buffers[i].assign(
            r.Kind == QbRequestArea ? static_cast<std::size_t>(r.Amount) : sizeof(S7ClockRecord),
            kUntouched);
    }
    std::size_t item_buffer = n;
    for (std::size_t i = 0; i < n; ++i) {
        requests[i].pdata = buffers[i].data();
        if (requests[i].Kind == QbRequestItems) {
            for (TS7DataItem& record : records[i]) {
                record.pdata = buffers[item_buffer++].data();
            }
            requests[i].pdata = records[i].data();
        }
    }
    quabrel::ListSettings settings;
    settings.pdu = kPdu;
    settings.jobs = 1 + jobs_byte % 8;
    StreamLink link(input.sub(n, input.size - n), kPdu, settings.jobs);
    std::uint16_t reference = 0;
    quabrel::read_list(link, settings, reference, requests.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const TQbRequest& r = requests[i];
        if (r.Result != 0 && quabrel::error_text(r.Result) == nullptr) {
            __builtin_trap();  // every request gets a code of the table
        }
        // A failed area read stops at its first failing piece: its last byte is never written.
        if (r.Kind == QbRequestArea && r.Result != 0 && buffers[i].back() != kUntouched) {
            __builtin_trap();
        }
    }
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
    const std::uint8_t mode = data[0] % 8;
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
                std::uint16_t jobs = 0;
                if (quabrel::s7::parse_setup_answer(ByteView(tsdu), kReference, pdu,
                                                    quabrel::s7::kJobs, granted,
                                                    jobs) == Code::kOk &&
                    (jobs < 1 || jobs > quabrel::s7::kJobs)) {
                    __builtin_trap();
                }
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
        case 4: {
            const std::string text(reinterpret_cast<const char*>(stream.data), stream.size);
            quabrel::Endpoint endpoint;
            quabrel::parse_address(text.c_str(), endpoint);
            break;
        }
        case 6:
            if (assemble(stream, pdu, tsdu)) {
                int status = -1;
                const Code c =
                    quabrel::s7::parse_plc_status_answer(ByteView(tsdu), kReference, status);
                if ((c == Code::kOk) != (status == 0x00 || status == 0x04 || status == 0x08)) {
                    __builtin_trap();  // a state only on success, and only one of the three
                }
            }
            break;
        case 7:
            list(data[1], data[2], stream);
            break;
        default:
            multi_read(data[1], stream);
            break;
    }
    return 0;
}
