// A list of requests sent with up to the granted parallel jobs in flight, each answer matched
// to its request by the PDU reference. The single Cli_ calls are lists of one on one job.
#ifndef QUABREL_LIST_HPP
#define QUABREL_LIST_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "errors.hpp"
#include "quabrel.h"
#include "socket.hpp"

namespace quabrel {

constexpr std::chrono::milliseconds kReceiveTimeout{3000};  // for one whole answer
// A request leaves only while its answer could still come before the caller's deadline.
constexpr std::chrono::milliseconds kLeaveMargin = kReceiveTimeout;

// Where the requests go and the answers come from: a client's connection, or bytes in memory.
class Link {
  public:
    Link() = default;
    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Sends one S7 PDU in its data TPDU.
    virtual Code send(const std::vector<std::uint8_t>& request) = 0;
    // Receives the next whole answer (the joined TSDU) before the deadline.
    virtual Code receive(Clock::time_point deadline, std::vector<std::uint8_t>& answer) = 0;
};

struct ListSettings {
    std::uint16_t pdu = 0;  // the negotiated PDU length
    std::size_t jobs = 1;   // requests in flight at once
    // What a request gets that would need the connection: kOk while it stands, else what a
    // call on the closed connection returns.
    Code down = Code::kOk;
    bool limited = false;  // whether deadline holds
    Clock::time_point deadline;
};

// The next PDU reference after reference: never 0.
std::uint16_t next_reference(std::uint16_t& reference);

// Gives every request of the list its Result, as the matching single call would give it alone,
// or kCliTimeLimit. Returns the code that broke the connection (the link is then not to be used
// again), or kOk.
Code read_list(Link& link, const ListSettings& settings, std::uint16_t& reference, TQbRequest* list,
               std::size_t count);

}  // namespace quabrel

#endif
