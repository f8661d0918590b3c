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

    // S7 setup communication: the answer grants the PDU length and the parallel jobs used from
    // here on.
    pdu_ = s7::kPduRequested;
    const std::uint16_t ref = next_reference(reference_);
    std::vector<std::uint8_t> answer;
    c = exchange(s7::setup_request(ref, s7::kPduRequested, jobs_requested_), answer);
    if (c != Code::kOk) {
        return c;
    }
    std::uint16_t granted = 0;
    std::uint16_t jobs = 0;
    c = s7::parse_setup_answer(ByteView(answer), ref, s7::kPduRequested, jobs_requested_, granted,
                               jobs);
    if (c != Code::kOk) {
        return c;
    }
    pdu_ = granted;
    jobs_granted_ = jobs;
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

Code Client::set_jobs(int jobs) {
    if (jobs < 1 || jobs > s7::kMaxJobs) {
        return Code::kCliInvalidParameter;
    }
    jobs_requested_ = static_cast<std::uint16_t>(jobs);
    return Code::kOk;
}

Code Client::read_list(TQbRequest* list, int count, std::chrono::milliseconds time_left) {
    ListSettings settings;
    settings.pdu = pdu_;
    settings.jobs = jobs_granted_;
    settings.down = connected() ? Code::kOk : not_connected();
    settings.limited = true;
    settings.deadline = Clock::now() + time_left;
    fail(quabrel::read_list(*this, settings, reference_, list, static_cast<std::size_t>(count)));
    return Code::kOk;
}

Code Client::read_one(TQbRequest request) {
    ListSettings settings;
    settings.pdu = pdu_;
    settings.down = connected() ? Code::kOk : not_connected();
    fail(quabrel::read_list(*this, settings, reference_, &request, 1));
    return static_cast<Code>(request.Result);
}

Code Client::read_area(s7::Area area, int db, int start, int size, void* buffer) {
    return read_one(
        TQbRequest{QbRequestArea, 0, static_cast<std::int32_t>(area), db, start, size, buffer});
}

Code Client::read_items(TS7DataItem* items, int count) {
    return read_one(TQbRequest{QbRequestItems, 0, 0, 0, 0, count, items});
}

Code Client::read_clock(S7ClockRecord& clock) {
    return read_one(TQbRequest{QbRequestClock, 0, 0, 0, 0, 0, &clock});
}

Code Client::read_plc_status(int& status) {
    return read_one(TQbRequest{QbRequestStatus, 0, 0, 0, 0, 0, &status});
}

Code Client::send(const std::vector<std::uint8_t>& request) {
    const std::vector<std::uint8_t> frame = iso::data_frame(request);
    return socket_.send_all(ByteView(frame), Clock::now() + kSendTimeout);
}

Code Client::receive(Clock::time_point deadline, std::vector<std::uint8_t>& answer) {
    iso::TsduAssembler assembler(pdu_);
    std::vector<std::uint8_t> chunk;
    bool done = false;
    while (!done) {
        chunk.resize(assembler.wanted());
        Code c = socket_.receive_exact(chunk.data(), chunk.size(), deadline);
        if (c == Code::kOk) {
            c = assembler.push(ByteView(chunk), done);
        }
        if (c != Code::kOk) {
            return c;
        }
    }
    answer = assembler.tsdu();
    return Code::kOk;
}

Code Client::exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer) {
    Code c = send(request);
    if (c == Code::kOk) {
        c = receive(Clock::now() + kReceiveTimeout, answer);
    }
    return fail(c);
}

Code Client::fail(Code code) {
    // The first failure is the cause; a connection that never stood has none.
    if (breaks_connection(code) && connected()) {
        disconnect();
        broken_by_ = code;
    }
    return code;
}

}  // namespace quabrel
