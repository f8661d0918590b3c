// One client handle's connection: the ISO and S7 handshakes, reads, the clock, the operating
// state, and failures.
#include "client.hpp"

#include <cstring>

#include "address.hpp"
#include "iso.hpp"

namespace quabrel {
namespace {

constexpr int kMaxRack = 7;  // rack * 32 + slot fills the low TSAP byte
constexpr int kMaxSlot = 31;

constexpr int32_t kWordLenByte = 0x02;  // Snap7 item record: Start and Amount count bytes

// Takes a multi-read item the caller gave, as far as it can be checked without the PDU.
bool item_arguments(const TS7DataItem& item, s7::ReadItem& out) {
    switch (item.Area) {
        case static_cast<int32_t>(s7::Area::kInputs):
        case static_cast<int32_t>(s7::Area::kOutputs):
        case static_cast<int32_t>(s7::Area::kMerkers):
        case static_cast<int32_t>(s7::Area::kDataBlock):
            break;
        default:
            return false;
    }
    out.area = static_cast<s7::Area>(item.Area);
    if (item.WordLen != kWordLenByte || item.pdata == nullptr || item.Start < 0 ||
        item.Amount <= 0 ||
        static_cast<long long>(item.Start) + item.Amount - 1 > s7::kMaxByteAddress) {
        return false;
    }
    if (out.area == s7::Area::kDataBlock && (item.DBNumber < 0 || item.DBNumber > 0xFFFF)) {
        return false;
    }
    out.db = out.area == s7::Area::kDataBlock ? static_cast<std::uint16_t>(item.DBNumber) : 0;
    out.start = item.Start;
    return true;
}

}  // namespace

Client::~Client() {
    magic_ = 0;
}

Code Client::set_connection_type(std::uint16_t type) {
    if (type > 0xFF) {
        return Code::kCliInvalidParameter;  // it fills one byte of the remote TSAP
    }
    connection_type_ = type;
    return Code::kOk;
}

Code Client::set_connection_params(const char* address, std::uint16_t local_tsap,
                                   std::uint16_t remote_tsap) {
    Endpoint endpoint;
    const Code c = parse_address(address, endpoint);
    if (c != Code::kOk) {
        return c;
    }
    address_ = address;
    have_address_ = true;
    local_tsap_ = local_tsap;
    remote_tsap_ = remote_tsap;
    return Code::kOk;
}

Code Client::connect_to(const char* address, int rack, int slot) {
    disconnect();  // a new connection is asked for, whatever becomes of it
    if (rack < 0 || rack > kMaxRack || slot < 0 || slot > kMaxSlot) {
        return Code::kCliInvalidParameter;
    }
    const auto remote = static_cast<std::uint16_t>((connection_type_ << 8) | (rack * 32 + slot));
    const Code c = set_connection_params(address, kLocalTsap, remote);
    return c != Code::kOk ? c : connect();
}

Code Client::connect() {
    disconnect();
    if (!have_address_) {
        return Code::kTcpInvalidAddress;
    }
    const Code c = handshake();
    if (c != Code::kOk) {
        disconnect();
    }
    return c;
}

Code Client::handshake() {
    Endpoint endpoint;
    Code c = parse_address(address_.c_str(), endpoint);
    if (c != Code::kOk) {
        return c;
    }
    c = socket_.connect(endpoint.host, endpoint.port, kConnectTimeout);
    if (c != Code::kOk) {
        return c;
    }

    // ISO 8073 connection: one CR, one CC (or DR) in a single TPKT.
    const std::vector<std::uint8_t> request = iso::connect_request(local_tsap_, remote_tsap_);
    c = socket_.send_all(ByteView(request), Clock::now() + kSendTimeout);
    if (c != Code::kOk) {
        return c;
    }
    const Clock::time_point deadline = Clock::now() + kReceiveTimeout;
    std::uint8_t header[iso::kTpktHeaderSize];
    c = socket_.receive_exact(header, sizeof header, deadline);
    if (c != Code::kOk) {
        return c;
    }
    std::size_t size = 0;
    c = iso::parse_tpkt_header(ByteView(header, sizeof header), iso::kMaxControlTpkt, size);
    if (c != Code::kOk) {
        return c;
    }
    std::vector<std::uint8_t> confirm(size);
    c = socket_.receive_exact(confirm.data(), size, deadline);
    if (c != Code::kOk) {
        return c;
    }
    c = iso::parse_connect_confirm(ByteView(confirm));
    if (c != Code::kOk) {
        return c;
    }

    // S7 setup communication: the answer grants the PDU length used from here on.
    pdu_ = s7::kPduRequested;
    const std::uint16_t ref = next_reference();
    std::vector<std::uint8_t> answer;
    c = exchange(s7::setup_request(ref, s7::kPduRequested), answer);
    if (c != Code::kOk) {
        return c;
    }
    std::uint16_t granted = 0;
    c = s7::parse_setup_answer(ByteView(answer), ref, s7::kPduRequested, granted);
    if (c != Code::kOk) {
        return c;
    }
    pdu_ = granted;
    return Code::kOk;
}

void Client::disconnect() {
    socket_.close();
    pdu_ = 0;
    broken_by_ = Code::kOk;
}

Code Client::not_connected() const {
    return broken_by_ != Code::kOk ? broken_by_ : Code::kCliNotConnected;
}

Code Client::read_area(s7::Area area, int db, int start, int size, void* buffer) {
    if (buffer == nullptr || size <= 0 || start < 0 ||
        static_cast<long long>(start) + size - 1 > s7::kMaxByteAddress) {
        return Code::kCliInvalidParameter;
    }
    if (area == s7::Area::kDataBlock && (db < 0 || db > 0xFFFF)) {
        return Code::kCliInvalidParameter;
    }
    if (!connected()) {
        return not_connected();
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t chunk_max = s7::max_read_bytes(pdu_);
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(size);
    while (done < total) {
        const std::size_t count = total - done < chunk_max ? total - done : chunk_max;
        const std::uint16_t ref = next_reference();
        std::vector<std::uint8_t> answer;
        Code c = exchange(
            s7::read_request(ref, area, static_cast<std::uint16_t>(db),
                             start + static_cast<long>(done), static_cast<std::uint16_t>(count)),
            answer);
        if (c == Code::kOk) {
            c = s7::parse_read_answer(ByteView(answer), ref, count, out + done);
        }
        if (c != Code::kOk) {
            return fail(c);
        }
        done += count;
    }
    return Code::kOk;
}

Code Client::read_items(TS7DataItem* items, int count) {
    if (items == nullptr || count <= 0) {
        return Code::kCliInvalidParameter;
    }
    if (static_cast<std::size_t>(count) > s7::kMaxReadItems) {
        return Code::kCliTooManyItems;
    }
    std::vector<s7::ReadItem> request(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < request.size(); ++i) {
        const TS7DataItem& item = items[i];
        if (!item_arguments(item, request[i])) {
            return Code::kCliInvalidParameter;
        }
    }
    if (!connected()) {
        return not_connected();
    }
    // Both ways within the PDU, or nothing goes out: the request is never split.
    std::vector<std::size_t> counts(request.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = static_cast<std::size_t>(items[i].Amount);
        if (counts[i] > s7::max_read_bytes(pdu_)) {
            return Code::kCliSizeOverPdu;  // checked alone first, so that the sum cannot wrap
        }
    }
    if (s7::read_request_size(request.size()) > pdu_ || s7::read_answer_size(counts) > pdu_) {
        return Code::kCliSizeOverPdu;
    }
    for (std::size_t i = 0; i < request.size(); ++i) {
        request[i].count = static_cast<std::uint16_t>(counts[i]);
    }

    const std::uint16_t ref = next_reference();
    std::vector<std::uint8_t> answer;
    Code c = exchange(s7::read_request(ref, request), answer);
    std::vector<s7::ItemResult> results;
    if (c == Code::kOk) {
        c = s7::parse_read_answer(ByteView(answer), ref, counts, results);
    }
    if (c != Code::kOk) {
        return fail(c);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].code == Code::kOk && results[i].data.size > 0) {
            std::memcpy(items[i].pdata, results[i].data.data, results[i].data.size);
        }
        items[i].Result = static_cast<int32_t>(results[i].code);
    }
    return Code::kOk;
}

Code Client::read_clock(S7ClockRecord& clock) {
    if (!connected()) {
        return not_connected();
    }
    const std::uint16_t ref = next_reference();
    std::vector<std::uint8_t> answer;
    Code c = exchange(s7::clock_request(ref), answer);
    if (c == Code::kOk) {
        S7ClockRecord record{};
        c = s7::parse_clock_answer(ByteView(answer), ref, record);
        if (c == Code::kOk) {
            clock = record;
        }
    }
    return fail(c);
}

Code Client::read_plc_status(int& status) {
    if (!connected()) {
        return not_connected();
    }
    const std::uint16_t ref = next_reference();
    std::vector<std::uint8_t> answer;
    Code c = exchange(s7::plc_status_request(ref), answer);
    if (c == Code::kOk) {
        int found = s7::kPlcStatusUnknown;
        c = s7::parse_plc_status_answer(ByteView(answer), ref, found);
        if (c == Code::kOk) {
            status = found;
        }
    }
    return fail(c);
}

Code Client::exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer) {
    const std::vector<std::uint8_t> frame = iso::data_frame(request);
    Code c = socket_.send_all(ByteView(frame), Clock::now() + kSendTimeout);
    if (c != Code::kOk) {
        return fail(c);
    }
    const Clock::time_point deadline = Clock::now() + kReceiveTimeout;
    iso::TsduAssembler assembler(pdu_);
    std::vector<std::uint8_t> chunk;
    bool done = false;
    while (!done) {
        chunk.resize(assembler.wanted());
        c = socket_.receive_exact(chunk.data(), chunk.size(), deadline);
        if (c == Code::kOk) {
            c = assembler.push(ByteView(chunk), done);
        }
        if (c != Code::kOk) {
            return fail(c);
        }
    }
    answer = assembler.tsdu();
    return Code::kOk;
}

Code Client::fail(Code code) {
    // The first failure is the cause; a connection that never stood has none.
    if (breaks_connection(code) && connected()) {
        disconnect();
        broken_by_ = code;
    }
    return code;
}

std::uint16_t Client::next_reference() {
    reference_ = static_cast<std::uint16_t>(reference_ + 1);
    if (reference_ == 0) {
        reference_ = 1;
    }
    return reference_;
}

}  // namespace quabrel
