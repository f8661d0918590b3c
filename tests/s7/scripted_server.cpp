// The scripted S7 server: frames it sends, requests it reads, its listener thread.
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace scripted {
namespace {

constexpr int kWaitMs = 10000;  // longest the server waits for a client

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

Bytes tpkt(const Bytes& tpdu) {
    Bytes b = {0x03, 0x00};  // RFC 1006 version 3, reserved
    put16(b, static_cast<unsigned>(tpdu.size() + 4));
    b.insert(b.end(), tpdu.begin(), tpdu.end());
    return b;
}

Bytes ack_header(std::uint8_t rosctr, std::uint16_t reference, std::size_t param,
                 std::size_t data) {
    Bytes b = {0x32, rosctr, 0x00, 0x00};  // S7 protocol id, ROSCTR, redundancy id
    put16(b, reference);
    put16(b, static_cast<unsigned>(param));
    put16(b, static_cast<unsigned>(data));
    return b;
}

}  // namespace

Bytes dt(const Bytes& s7_pdu, bool last) {
    Bytes tpdu = {0x02, 0xF0, static_cast<std::uint8_t>(last ? 0x80 : 0x00)};
    tpdu.insert(tpdu.end(), s7_pdu.begin(), s7_pdu.end());
    return tpkt(tpdu);
}

std::vector<Bytes> split(const Bytes& bytes, std::size_t size) {
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        const std::size_t end = std::min(at + size, bytes.size());
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pieces;
}

std::vector<Bytes> dt_pieces(const Bytes& s7_pdu, std::size_t payload) {
    std::vector<Bytes> pieces = split(s7_pdu, payload);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i] = dt(pieces[i], i + 1 == pieces.size());
    }
    return pieces;
}

Bytes connect_confirm() {
    // CC, destination reference 1 (the client's), source reference 0x4242, class 0, TPDU size.
    return tpkt({0x09, 0xD0, 0x00, 0x01, 0x42, 0x42, 0x00, 0xC0, 0x01, 0x0A});
}

Bytes disconnect_request() {
    // DR, references, reason 0x80 (normal disconnect initiated by the session entity).
    return tpkt({0x06, 0x80, 0x00, 0x01, 0x42, 0x42, 0x80});
}

Bytes setup_ack(std::uint16_t reference, std::uint16_t pdu) {
    Bytes b = ack_header(0x03, reference, 8, 0);
    b.insert(b.end(), {0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01});
    put16(b, pdu);
    return b;
}

Bytes read_items_ack(std::uint16_t reference, const std::vector<Bytes>& data) {
    Bytes items;
    for (std::size_t i = 0; i < data.size(); ++i) {
        items.insert(items.end(), {0xFF, 0x04});  // success, transport size BYTE
        put16(items, static_cast<unsigned>(data[i].size() * 8));
        items.insert(items.end(), data[i].begin(), data[i].end());
        if (data[i].size() % 2 == 1 && i + 1 < data.size()) {
            items.push_back(0x00);  // fill byte
        }
    }
    Bytes b = ack_header(0x03, reference, 2, items.size());
    b.insert(b.end(), {0x00, 0x00, 0x04, static_cast<std::uint8_t>(data.size())});
    b.insert(b.end(), items.begin(), items.end());
    return b;
}

Bytes read_ack(std::uint16_t reference, const Bytes& data) {
    return read_items_ack(reference, {data});
}

Bytes clock_ack(std::uint16_t reference, const Bytes& stamp) {
    Bytes b = ack_header(0x07, reference, 12, 4 + stamp.size());
    b.insert(b.end(),
             {0x00, 0x01, 0x12, 0x08, 0x12, 0x87, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09});
    put16(b, static_cast<unsigned>(stamp.size()));
    b.insert(b.end(), stamp.begin(), stamp.end());
    return b;
}

Bytes status_ack(std::uint16_t reference, std::uint8_t bzu_id) {
    Bytes b = ack_header(0x07, reference, 12, 32);
    // parameter head, 8 bytes follow, response, CPU functions, read SZL, sequence, data unit
    // reference, last data unit, no error
    b.insert(b.end(), {0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    // data item: success, octet string, 28 bytes; SZL 0x0424 index 0, one record of 20 bytes
    b.insert(b.end(), {0xFF, 0x09, 0x00, 0x1C, 0x04, 0x24, 0x00, 0x00, 0x00, 0x14, 0x00, 0x01});
    // record: ereig, ae, bzu-id, reserved, anlinfo1 to 4, time stamp
    b.insert(b.end(), {0x51, 0x44, 0xFF, bzu_id, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x26, 0x12,   0x16, 0x14, 0x09, 0x25, 0x00, 0x03});
    return b;
}

Bytes status_refused(std::uint16_t reference) {
    Bytes b = ack_header(0x07, reference, 12, 4);
    b.insert(b.end(), {0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x00, 0x00, 0x00, 0xD4, 0x02});
    b.insert(b.end(), {0x0A, 0x00, 0x00, 0x00});
    return b;
}

std::uint16_t reference_of(const Bytes& s7_pdu) {
    if (s7_pdu.size() < 6) {
        return 0;
    }
    return static_cast<std::uint16_t>((s7_pdu[4] << 8) | s7_pdu[5]);
}

bool read_items_of(const Bytes& p, std::vector<ReadItem>& items) {
    // job header (10), read var, item count, then 12 bytes of variable addressing per item
    if (p.size() < 12 || p[0] != 0x32 || p[1] != 0x01 || p[10] != 0x04 ||
        p.size() != 12 + 12 * std::size_t{p[11]}) {
        return false;
    }
    items.clear();
    for (std::size_t at = 12; at < p.size(); at += 12) {
        if (p[at] != 0x12 || p[at + 1] != 0x0A || p[at + 2] != 0x10 || p[at + 3] != 0x02) {
            return false;
        }
        ReadItem item;
        item.count = static_cast<std::uint16_t>((p[at + 4] << 8) | p[at + 5]);
        item.db = static_cast<std::uint16_t>((p[at + 6] << 8) | p[at + 7]);
        item.area = p[at + 8];
        const long bits = (long{p[at + 9]} << 16) | (long{p[at + 10]} << 8) | long{p[at + 11]};
        item.start = bits >> 3;
        items.push_back(item);
    }
    return true;
}

bool is_status_request(const Bytes& p) {
    // user data header (10), parameter (8): request, CPU functions, read SZL; data (8)
    const Bytes expected_tail = {0x00, 0x01, 0x12, 0x04, 0x11, 0x44, 0x01, 0x00,
                                 0xFF, 0x09, 0x00, 0x04, 0x04, 0x24, 0x00, 0x00};
    return p.size() == 26 && p[0] == 0x32 && p[1] == 0x07 && p[6] == 0x00 && p[7] == 0x08 &&
           p[8] == 0x00 && p[9] == 0x08 && Bytes(p.begin() + 10, p.end()) == expected_tail;
}

bool read_item_of(const Bytes& s7_pdu, ReadItem& item) {
    std::vector<ReadItem> items;
    if (!read_items_of(s7_pdu, items) || items.size() != 1) {
        return false;
    }
    item = items[0];
    return true;
}

Connection::~Connection() {
    close();
}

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
    if (fd_ < 0 || !read_exact(header, 4) || header[0] != 0x03) {
        return false;
    }
    const std::size_t length = static_cast<std::size_t>((header[2] << 8) | header[3]);
    if (length < 5) {
        return false;
    }
    tpdu.assign(length - 4, 0);
    return read_exact(tpdu.data(), tpdu.size());
}

bool Connection::read_request(Bytes& s7_pdu) {
    Bytes tpdu;
    if (!read_tpdu(tpdu) || tpdu.size() < 3 || tpdu[1] != 0xF0) {
        return false;
    }
    s7_pdu.assign(tpdu.begin() + 3, tpdu.end());
    return true;
}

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
            if (::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                return false;  // closed or reset
            }
            // The client sent something; it stays for a later read, the wait goes on.
            std::this_thread::sleep_until(end);
            return true;
        }
    }
}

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
        const linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
}

void Connection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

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

bool Connection::accept_s7(std::uint16_t pdu) {
    Bytes tpdu;
    if (!read_tpdu(tpdu) || tpdu.size() < 2 || tpdu[1] != 0xE0) {
        return false;
    }
    send(connect_confirm());
    Bytes request;
    if (!read_request(request)) {
        return false;
    }
    send(dt(setup_ack(reference_of(request), pdu)));
    return true;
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
    if (rc != 0 || ::listen(listener_, 4) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen");
    }
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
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
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

Bytes answer_to(const Bytes& s7_pdu) {
    static const Bytes kClockStamp = {0x00, 0x20, 0x21, 0x12, 0x31, 0x23, 0x59, 0x59, 0x00, 0x05};
    ReadItem item;
    const std::uint16_t reference = reference_of(s7_pdu);
    if (read_item_of(s7_pdu, item)) {
        return dt(read_ack(reference, Bytes(item.count, 0x11)));
    }
    if (is_status_request(s7_pdu)) {
        return dt(status_ack(reference, 0x08));
    }
    return dt(clock_ack(reference, kClockStamp));
}

void answer_late(Connection& c, std::chrono::milliseconds delay) {
    Bytes tpdu;
    if (!c.read_tpdu(tpdu)) {
        return;
    }
    std::this_thread::sleep_for(delay);
    c.send(connect_confirm());
    Bytes request;
    if (!c.read_request(request)) {
        return;
    }
    std::this_thread::sleep_for(delay);
    c.send(dt(setup_ack(reference_of(request), 480)));
    while (c.read_request(request)) {
        std::this_thread::sleep_for(delay);
        c.send(answer_to(request));
    }
}

}  // namespace scripted
