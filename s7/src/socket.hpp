// The TCP connection under ISO-on-TCP. One implementation file per platform.
#ifndef QUABREL_SOCKET_HPP
#define QUABREL_SOCKET_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.hpp"
#include "errors.hpp"

namespace quabrel {

using Clock = std::chrono::steady_clock;

class Socket {
  public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Resolves host and connects to the first of its addresses that answers, all within
    // timeout. TCP_NODELAY is set: every request is one small frame waiting for its answer.
    Code connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

    // Sends all bytes before the deadline.
    Code send_all(ByteView bytes, Clock::time_point deadline);

    // Receives exactly size bytes before the deadline, or fails with kTcpReceiveTimeout. The
    // deadline holds across calls: the pieces of one answer share the one deadline.
    Code receive_exact(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline);

    void close();
    bool is_open() const { return handle_ != kClosed; }

  private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // a file descriptor or a SOCKET
    // How long one blocking system call may wait (POSIX: SO_RCVTIMEO and SO_SNDTIMEO).
    std::chrono::milliseconds block_limit_{0};
    // Bytes received beyond what a call asked for, for the next call: one receive then
    // takes a whole answer, its TPKT header and the rest.
    std::uint8_t pending_[2048] = {};
    std::size_t pending_begin_ = 0;
    std::size_t pending_end_ = 0;
};

}  // namespace quabrel

#endif
