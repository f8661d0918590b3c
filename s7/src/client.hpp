// One client handle: its settings, its connection and the operations on it.
#ifndef QUABREL_CLIENT_HPP
#define QUABREL_CLIENT_HPP

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.hpp"
#include "list.hpp"
#include "quabrel.h"
#include "s7pdu.hpp"
#include "socket.hpp"

namespace quabrel {

constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::chrono::milliseconds kSendTimeout{3000};

constexpr std::uint16_t kConnectionTypePg = 1;  // remote TSAP high byte: programming device
constexpr std::uint16_t kLocalTsap = 0x0100;    // our TSAP towards a rack and slot

class Client final : public Link {
  public:
    Client() = default;
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A handle is a Client only while this holds; it catches most stale or foreign handles.
    bool valid() const { return magic_ == kMagic; }

    Code set_connection_type(std::uint16_t type);
    Code connect_to(const char* address, int rack, int slot);
    Code set_connection_params(const char* address, std::uint16_t local_tsap,
                               std::uint16_t remote_tsap);
    Code connect();
    void disconnect();

    bool connected() const { return socket_.is_open(); }
    int pdu_requested() const { return s7::kPduRequested; }
    int pdu_negotiated() const { return connected() ? pdu_ : 0; }

    // Parallel jobs the next connect asks for: 1 .. s7::kMaxJobs.
    Code set_jobs(int jobs);
    int jobs_requested() const { return jobs_requested_; }
    int jobs_granted() const { return connected() ? jobs_granted_ : 0; }

    // Each request of the list gets its Result; those that cannot leave before time_left
    // less one answer's time get kCliTimeLimit.
    Code read_list(TQbRequest* list, int count, std::chrono::milliseconds time_left);

    Code read_area(s7::Area area, int db, int start, int size, void* buffer);
    Code read_clock(S7ClockRecord& clock);
    // The operating state from the status list 0x0424: s7::kPlcStatusRun, Stop or Unknown.
    Code read_plc_status(int& status);
    // One read var request for all the items, refused unsent when it or its answer would not
    // fit the PDU. kOk means each item's Result is set; otherwise none is.
    Code read_items(TS7DataItem* items, int count);

    // Returns code; one that leaves the stream in doubt closes the connection, and the calls
    // after it fail with that code until the next connect or disconnect.
    Code fail(Code code);

  private:
    static constexpr std::uint32_t kMagic = 0x51754272;  // "QuBr"

    Code handshake();
    // One request and its whole answer; a failure that leaves the stream in doubt closes it.
    Code exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer);
    Code send(const std::vector<std::uint8_t>& request) override;
    Code receive(Clock::time_point deadline, std::vector<std::uint8_t>& answer) override;
    // The request alone on one job, without a time limit: what every Cli_ read is.
    Code read_one(TQbRequest request);
    // What a call on a closed connection returns.
    Code not_connected() const;

    std::uint32_t magic_ = kMagic;
    std::uint16_t connection_type_ = kConnectionTypePg;
    std::string address_;
    bool have_address_ = false;
    std::uint16_t local_tsap_ = kLocalTsap;
    std::uint16_t remote_tsap_ = 0;
    std::uint16_t pdu_ = 0;
    std::uint16_t reference_ = 0;
    std::uint16_t jobs_requested_ = s7::kJobs;
    std::uint16_t jobs_granted_ = 0;
    Code broken_by_ = Code::kOk;  // what closed the connection, when a failure did
    Socket socket_;
};

}  // namespace quabrel

#endif
