// A fake S7 controller on a loopback port chosen at run time. It speaks just enough ISO-on-TCP
// and S7 to reach the point where a test wants it to misbehave.
#ifndef PELORIN_TESTS_S7_SCRIPTED_SERVER_HPP
#define PELORIN_TESTS_S7_SCRIPTED_SERVER_HPP

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scripted {

using Bytes = std::vector<std::uint8_t>;

// --- Frames the server sends --------------------------------------------------------------

// TPKT around a data TPDU; last sets the end-of-TSDU flag.
Bytes dt(const Bytes& s7_pdu, bool last = true);
// The bytes cut into pieces of size bytes, the last one shorter when they do not divide evenly.
std::vector<Bytes> split(const Bytes& bytes, std::size_t size);
// The S7 PDU cut into data TPDUs of at most payload bytes each, every one in its TPKT; only the
// last ends the TSDU.
std::vector<Bytes> dt_pieces(const Bytes& s7_pdu, std::size_t payload);
// TPKT around the connection confirm of class 0.
Bytes connect_confirm();
// TPKT around a disconnect request.
Bytes disconnect_request();
// S7 acknowledge of a setup communication job, granting pdu.
Bytes setup_ack(std::uint16_t reference, std::uint16_t pdu);
// S7 acknowledge of a one-item read var job carrying data (transport size BYTE, in bits).
Bytes read_ack(std::uint16_t reference, const Bytes& data);
// S7 acknowledge of a read var job of several items, each carrying its data (transport size
// BYTE, in bits), with a fill byte after odd data except for the last item.
Bytes read_items_ack(std::uint16_t reference, const std::vector<Bytes>& data);
// S7 user data answer of read clock with the 10-byte stamp.
Bytes clock_ack(std::uint16_t reference, const Bytes& stamp);

// S7 user data answer of read SZL 0x0424: one record whose mode byte (bzu-id) is given.
Bytes status_ack(std::uint16_t reference, std::uint8_t bzu_id);
// S7 user data answer of read SZL refusing the list, as the Snap7 server does for one it does
// not keep: parameter error 0xD402, data item "object does not exist".
Bytes status_refused(std::uint16_t reference);

// The answer to a one-item read, a clock query or a status query, in its data TPDU: every data
// byte 0x11, the clock 31 December 2021, 23:59:59, the controller in RUN.
Bytes answer_to(const Bytes& s7_pdu);

// --- What the server reads from requests --------------------------------------------------

std::uint16_t reference_of(const Bytes& s7_pdu);
struct ReadItem {
    std::uint8_t area = 0;
    std::uint16_t db = 0;
    long start = 0;  // byte address
    std::uint16_t count = 0;
};
// The one item of a read var job; false when the PDU is not such a job.
bool read_item_of(const Bytes& s7_pdu, ReadItem& item);
// The items of a read var job of one or more items; false when the PDU is not such a job.
bool read_items_of(const Bytes& s7_pdu, std::vector<ReadItem>& items);
// True for a user data request to read SZL 0x0424, index 0.
bool is_status_request(const Bytes& s7_pdu);

// One accepted client connection, seen from the server.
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

    // Answers the connection request and the setup job.
    bool accept_s7(std::uint16_t pdu = 480);

  private:
    bool read_exact(std::uint8_t* buffer, std::size_t size);
    // Waits for the time given; false when the client closes its end before that.
    bool linger_open(std::chrono::milliseconds time);
    int fd_;
};

// A script: answers every request, the connect's two included, after the same delay: each
// answer in time, yet many of them add up beyond what a monitor waits.
void answer_late(Connection& c, std::chrono::milliseconds delay);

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

}  // namespace scripted

#endif
