// The scripted S7 server: its connections and its listener thread.
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace support {

namespace {

// Listeners of the tests' own take ports chosen by the kernel on this address.
constexpr const char* kListenerAddress = "127.0.0.199";

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A socket bound to a free port of the listener address; its "address:port".
int bound_socket(std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw system_error("socket");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    ::inet_pton(AF_INET, kListenerAddress, &local.sin_addr);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        throw system_error(std::string("bind to ") + kListenerAddress);
    }
    address = std::string(kListenerAddress) + ":" + std::to_string(ntohs(local.sin_port));
    return fd;
}

}  // namespace
namespace {

constexpr int kWaitMs = 10000;  // longest the server waits for a client

}  // namespace

Connection::~Connection() {
    close();
}

// TCP may hand over the bytes in any split, so the loop collects until size is reached. The 10 s
// limit starts afresh with each chunk, so a slow but steady sender never runs into it. A timeout,
// a poll error, a close and a reset all give false.
bool Connection::read_exact(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd_, buffer + got, size - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool Connection::read_tpdu(Bytes& tpdu) {
    std::uint8_t header[4];
    // The descriptor is tested first because a script may read after close() or reset(), when fd_
    // is -1.
    if (fd_ < 0 || !read_exact(header, 4) || header[0] != 0x03) {
        return false;
    }
    // The length is big-endian and counts the 4 header bytes too: 0x00 0x16 is 22, which leaves 18
    // bytes to read. Below 5 nothing would be left, and below 4 the subtraction would wrap around.
    const std::size_t length = static_cast<std::size_t>((header[2] << 8) | header[3]);
    if (length < 5) {
        return false;
    }
    tpdu.assign(length - 4, 0);
    return read_exact(tpdu.data(), tpdu.size());
}

// Only the TPDU code 0xF0 (data) is accepted, and its 3 header bytes are cut off. The third one,
// which holds the end-of-message bit, is not looked at, so each TPDU counts as a whole S7 PDU. A
// TPDU of just 3 bytes gives an empty PDU and true.
bool Connection::read_request(Bytes& s7_pdu) {
    Bytes tpdu;
    if (!read_tpdu(tpdu) || tpdu.size() < 3 || tpdu[1] != 0xF0) {
        return false;
    }
    s7_pdu.assign(tpdu.begin() + 3, tpdu.end());
    return true;
}

bool Connection::read_bytes(Bytes& bytes, std::size_t size) {
    bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        // MSG_WAITALL asks the kernel for the full rest in one call, but a signal can still cut it
        // short, hence the loop.
        const ssize_t n = ::recv(fd_, bytes.data() + got, size - got, MSG_WAITALL);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL keeps a client that has already gone from ending the test process with SIGPIPE. The
// result is dropped, so a script learns of a lost client from its next read.
void Connection::send(const Bytes& bytes) {
    if (fd_ >= 0) {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

void Connection::send_bytewise(const Bytes& bytes) {
    for (std::uint8_t b : bytes) {
        send(Bytes{b});
    }
}

bool Connection::linger_open(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
        // Rounding up keeps the wait from ending early: with 0.4 ms left, rounding down would give
        // 0 and return at once.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (fd_ < 0) {
            return false;
        }
        if (left.count() <= 0) {
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            std::uint8_t probe = 0;
            // MSG_PEEK leaves the byte in the socket, so the next read_tpdu still finds its header
            // complete. A result of 0 is the client's close, a negative one an error such as a
            // reset.
            if (::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                return false;  // closed or reset
            }
            // The client sent something; it stays for a later read, the wait goes on.
            std::this_thread::sleep_until(end);
            return true;
        }
    }
}

// The wait comes before each piece: three pieces with a gap of 50 ms go out at about 50, 100 and
// 150 ms. A close after the last piece is not looked for.
bool Connection::send_spread(const std::vector<Bytes>& pieces, std::chrono::milliseconds gap) {
    for (const Bytes& piece : pieces) {
        if (!linger_open(gap)) {
            return false;
        }
        send(piece);
    }
    return true;
}

void Connection::reset() {
    if (fd_ >= 0) {
        // Linger switched on with a time of zero makes the close drop unsent data and send an RST,
        // so it must be set before close().
        const linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
}

void Connection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the connection as closed, so the destructor can run after a script's own close()
        // or reset() without closing a descriptor number that the process has since reused.
        fd_ = -1;
    }
}

// Whatever the client still sends is read and thrown away, since the close only shows once the
// data before it is consumed. The deadline covers the whole wait, and polling in 100 ms steps lets
// the loop check it. This end stays open.
void Connection::wait_closed() {
    std::uint8_t sink[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(fd_, sink, sizeof sink, 0) <= 0) {
            return;
        }
    }
}

// Expects a connection request (TPDU code 0xE0), confirms it, then takes the next data TPDU as the
// setup job without checking its content. The acknowledgement is built with that request's own
// reference. `setup` is filled before the acknowledgement goes out.
bool Connection::accept_s7(std::uint16_t pdu, std::uint16_t jobs, Bytes* setup) {
    Bytes tpdu;
    if (!read_tpdu(tpdu) || tpdu.size() < 2 || tpdu[1] != 0xE0) {
        return false;
    }
    send(connect_confirm());
    Bytes request;
    if (!read_request(request)) {
        return false;
    }
    if (setup != nullptr) {
        *setup = request;
    }
    send(dt(setup_ack(reference_of(request), pdu, jobs)));
    return true;
}

// A close by the client also makes the socket readable, so true does not promise data: the read
// that follows tells the two apart.
bool Connection::readable(std::chrono::milliseconds time) {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&p, 1, static_cast<int>(time.count())) > 0;
}

// `wait` limits only the time until the first bytes; read_request then has its own time limit.
// Each request read while the grant is exceeded adds one overrun: with 2 granted and none
// answered, the third and the fourth request make overruns_ 2.
bool Window::take(std::chrono::milliseconds wait) {
    Bytes request;
    if (!c_.readable(wait) || !c_.read_request(request)) {
        return false;
    }
    log_.push_back(request);
    waiting_.push_back(request);
    if (waiting_.size() > granted_) {
        ++overruns_;
    }
    most_ = std::max(most_, waiting_.size());
    return true;
}

// The long wait applies only when nothing is waiting yet. With 3 granted and 2 sent, the first
// loop ends after one quiet time, the second after another, and the result is true with 2 waiting.
// The second loop goes on as long as requests keep arriving, so that every overrun is counted.
bool Window::fill() {
    if (waiting_.empty() && !take(std::chrono::milliseconds(kWaitMs))) {
        return false;
    }
    while (waiting_.size() < granted_ && take(quiet_)) {
    }
    while (take(quiet_)) {
    }
    return true;
}

// `i` must be below waiting().size(). The erase moves later requests down by one, so answering
// index 0 twice answers the two oldest, and references into waiting() from `i` on no longer hold
// the same request.
void Window::answer(std::size_t i, const Bytes& frame) {
    c_.send(frame);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
}

Server::Server(Script script, bool ipv6) : script_(std::move(script)), ipv6_(ipv6) {
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error("socket");
    }
    int rc = -1;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // The destructor does not run when a constructor throws, so the listener is closed here.
    if (rc != 0 || ::listen(listener_, 4) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen");
    }
    // Started last, because run() uses the listener and the script at once. The socket already
    // listens, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    // run() sees the flag only between connections, so the join lasts until a running script
    // returns. The listener is closed after the join, as the thread polls it until then.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string Server::address() const {
    return (ipv6_ ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

void Server::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long an idle server takes to notice stop_.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counted before the script runs, so a test can see the connection while its script is
        // still busy. A second client meanwhile waits in the listen queue.
        ++connections_;
        Connection connection(fd);
        script_(connection);
    }
}

FullListener::FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::listen(listener_, 0) != 0) {
        throw std::runtime_error("full listener");
    }
    port_ = ntohs(a.sin_port);
    // Backlog 0 still queues one connection; two more make sure the queue is over its limit.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect to the full queue would otherwise hang the constructor;
        // EINPROGRESS is therefore an accepted result below. The fillers stay open until the
        // destructor to keep the queue full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            throw std::runtime_error("filler socket");
        }
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            throw std::runtime_error("filler connect");
        }
    }
    // Let the fillers' handshakes finish before the real attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

FullListener::~FullListener() {
    for (int fd : fillers_) {
        ::close(fd);
    }
    ::close(listener_);
}

std::string FullListener::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Nothing holds the port after the return, so another process could take it; RefusingPort keeps
// its port bound for as long as it lives.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        throw std::runtime_error("unused port");
    }
    return ntohs(a.sin_port);
}

namespace {

// Waits `delay`, or less once `held` is false.
void wait_late(std::chrono::milliseconds delay, const std::atomic<bool>* held) {
    const auto end = std::chrono::steady_clock::now() + delay;
    while ((held == nullptr || held->load()) && std::chrono::steady_clock::now() < end) {
        // Sleeping in slices of at most 10 ms lets a change of `held` take effect quickly. The
        // last slice is cut to the time left, so with 4 ms to go it sleeps 4 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), end - std::chrono::steady_clock::now()));
    }
}

}  // namespace

void answer_late(Connection& c, std::chrono::milliseconds delay, const std::atomic<bool>* held) {
    Bytes tpdu;
    if (!c.read_tpdu(tpdu)) {
        return;
    }
    wait_late(delay, held);
    c.send(connect_confirm());
    Bytes request;
    if (!c.read_request(request)) {
        return;
    }
    wait_late(delay, held);
    c.send(dt(setup_ack(reference_of(request), 480)));
    // Requests are answered strictly one by one, so delays add up: at 200 ms, the two connect
    // answers and five requests take about 1.4 s. The loop ends when a read fails, through a
    // close, a TPDU of another kind or 10 s without bytes.
    while (c.read_request(request)) {
        wait_late(delay, held);
        c.send(answer_to(request));
    }
}

// The caller owns the returned descriptor and must close it, for instance by handing it to a
// Connection.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port));
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The socket stays bound but never listens, so the kernel refuses connections while no other
// socket is given the port.
RefusingPort::RefusingPort() {
    fd_ = bound_socket(address_);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

SilentListener::SilentListener() {
    fd_ = bound_socket(address_);
    // Non-blocking, so that counting stops at an empty queue.
    if (::listen(fd_, 16) != 0 || ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
        ::close(fd_);
        throw system_error("listen");
    }
}

SilentListener::~SilentListener() {
    for (const int fd : taken_) {
        ::close(fd);
    }
    ::close(fd_);
}

// The count is cumulative: two connections, then one more, give 2 and then 3. Accepted sockets are
// kept open in taken_, since closing them would show the client an end of the connection instead
// of silence.
int SilentListener::connections() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;  // queue empty
        }
        taken_.push_back(fd);
    }
    return static_cast<int>(taken_.size());
}

}  // namespace support
