// A fake S7 controller on a loopback port chosen at run time. It speaks just enough ISO-on-TCP
// and S7 (frames.hpp) to reach the point where a test wants it to misbehave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frames.hpp"

namespace support {

// One TCP connection: mostly a client's, seen from the server; the benchmark's bare exchange
// uses one from the client's end too.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads one TPKT and gives the TPDU in it; false on close, garbage or 10 s of silence.
    bool read_tpdu(Bytes& tpdu);
    // Reads one data TPDU and gives the S7 PDU in it.
    bool read_request(Bytes& s7_pdu);
    // Reads exactly `size` bytes, blocking without a deadline or a poll of its own: the bare
    // exchange, the floor under any client.
    bool read_bytes(Bytes& bytes, std::size_t size);

    void send(const Bytes& bytes);
    void send_bytewise(const Bytes& bytes);
    // Sends each piece gap after the one before (the first gap after now). Stops and returns
    // false as soon as the client has closed its end.
    bool send_spread(const std::vector<Bytes>& pieces, std::chrono::milliseconds gap);
    // Closes with an RST instead of a FIN.
    void reset();
    void close();
    // Waits up to 10 s for the client to close its end.
    void wait_closed();

    // Answers the connection request and the setup job, granting pdu and jobs parallel jobs;
    // gives the setup job's S7 PDU when asked.
    bool accept_s7(std::uint16_t pdu = 480, std::uint16_t jobs = 1, Bytes* setup = nullptr);
    // Waits up to `time` for bytes from the client; false when none came.
    bool readable(std::chrono::milliseconds time);

  private:
    bool read_exact(std::uint8_t* buffer, std::size_t size);
    // Waits for the time given; false when the client closes its end before that.
    bool linger_open(std::chrono::milliseconds time);
    int fd_;
};

// The requests of a client whose setup was granted `granted` parallel jobs, read as they come.
// It counts the requests read and not yet answered; a client that has more of them in flight
// than granted shows in overruns(), which every test of parallel jobs checks.
class Window {
  public:
    Window(Connection& c, std::size_t granted, std::chrono::milliseconds quiet)
        : c_(c), granted_(granted), quiet_(quiet) {}

    // Reads requests until `granted` wait for their answers, or none came for the quiet time,
    // then looks one quiet time longer for any beyond the grant. False when none waits and
    // the client has closed or said nothing for 10 s.
    bool fill();
    // The requests waiting for their answers, oldest first.
    const std::vector<Bytes>& waiting() const { return waiting_; }
    // Sends the frame as the answer to waiting()[i], which then no longer waits.
    void answer(std::size_t i, const Bytes& frame);

    Connection& connection() { return c_; }
    std::size_t most() const { return most_; }              // most requests in flight at once
    std::size_t overruns() const { return overruns_; }      // requests beyond the grant
    const std::vector<Bytes>& log() const { return log_; }  // every request, as read

  private:
    bool take(std::chrono::milliseconds wait);

    Connection& c_;
    std::size_t granted_;
    std::chrono::milliseconds quiet_;
    std::vector<Bytes> waiting_;
    std::vector<Bytes> log_;
    std::size_t most_ = 0;
    std::size_t overruns_ = 0;
};

// A script: answers every request, the connect's two included, after the same delay: each
// answer in time, yet many of them add up beyond what a monitor waits. With `held`, late only
// while it is true, and at once from the moment the test sets it false: a client kept busy
// for as long as the test needs, whatever the machine's load.
void answer_late(Connection& c, std::chrono::milliseconds delay,
                 const std::atomic<bool>* held = nullptr);

// Listens on 127.0.0.1 (or ::1) at a free port; every accepted connection runs the script on
// the server thread, one after the other.
class Server {
  public:
    using Script = std::function<void(Connection&)>;

    explicit Server(Script script, bool ipv6 = false);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:port" or "[::1]:port".
    std::string address() const;
    int connections() const { return connections_.load(); }

  private:
    void run();

    Script script_;
    bool ipv6_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A listener on 127.0.0.1 that never accepts and whose queue is already full, so that a
// further connection attempt gets no answer at all.
class FullListener {
  public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    std::string address() const;

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// A port on which nothing listens (bound once, then released).
std::uint16_t unused_port();

// A connection to 127.0.0.1:port with TCP_NODELAY, as the library connects; throws when refused.
int connect_loopback(std::uint16_t port);

// A loopback port where nothing listens: bound, never listening, so a connection is refused.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // "127.0.0.x:port", as a profile gives it.
    const std::string& address() const { return address_; }

  private:
    int fd_ = -1;
    std::string address_;
};

// A controller that takes every connection and never says a word: the kernel completes each
// connection into the listen queue, where it stays, unread, until the test ends.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    const std::string& address() const { return address_; }
    // Takes the connections made so far off the queue and returns how many there were in all.
    int connections();

  private:
    int fd_ = -1;
    std::string address_;
    std::vector<int> taken_;
};

}  // namespace support
