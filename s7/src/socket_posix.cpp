// POSIX transport: connect with a deadline, then blocking receives bounded by the answer deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "socket.hpp"

namespace quabrel {
namespace {

// How far a blocking receive may end past its deadline: the time between taking the
// deadline and the first receive of an answer, which then needs no poll().
constexpr std::chrono::milliseconds kBlockSlack{10};

// Milliseconds left until the deadline, for poll(); 0 once it has passed. Rounded up, so that
// poll() does not give up just before the deadline.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// Waits for the events or the deadline: 1 ready, 0 timed out, -1 failed.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = remaining_ms(deadline);
        const int n = ::poll(&p, 1, ms);
        if (n > 0) {
            return 1;
        }
        if (n == 0) {
            if (ms == 0 || Clock::now() >= deadline) {
                return 0;
            }
            continue;  // the 60 s slice ran out, the deadline not yet
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

Code connect_error(int err) {
    switch (err) {
        case ECONNREFUSED:
            return Code::kTcpConnectionRefused;
        case ETIMEDOUT:
            return Code::kTcpConnectTimeout;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return Code::kTcpUnreachable;
        default:
            return Code::kTcpSocketError;
    }
}

// Connects one resolved address; the socket is non-blocking from here on.
Code connect_one(const addrinfo& ai, Clock::time_point deadline, int& out) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        return Code::kTcpSocketError;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Code result = Code::kOk;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            result = connect_error(errno);
        } else {
            const int ready = wait_for(fd, POLLOUT, deadline);
            int err = 0;
            socklen_t len = sizeof err;
            if (ready == 0) {
                result = Code::kTcpConnectTimeout;
            } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                result = Code::kTcpSocketError;
            } else if (err != 0) {
                result = connect_error(err);
            }
        }
    }
    if (result != Code::kOk) {
        ::close(fd);
        return result;
    }
    out = fd;
    return Code::kOk;
}

// From here on the socket blocks, each call for at most `timeout`: a request and its answer
// then take one system call each, as on a bare TCP exchange. A receive that could block past
// its deadline waits with poll() instead (Socket::receive_exact).
bool block_with_timeout(int fd, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(fd, F_GETFL);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// An address literal is taken as it stands: the resolver's first call in a process costs more
// than the whole TCP handshake on loopback, and a sensor is started afresh for every scan.
// Other forms (names, IPv6 scopes, short IPv4 forms) go to getaddrinfo.
bool literal_address(const std::string& host, std::uint16_t port, sockaddr_storage& storage,
                     addrinfo& ai) {
    std::memset(&storage, 0, sizeof storage);
    ai = addrinfo{};
    ai.ai_socktype = SOCK_STREAM;
    ai.ai_protocol = IPPROTO_TCP;
    ai.ai_addr = reinterpret_cast<sockaddr*>(&storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        ai.ai_family = AF_INET;
        ai.ai_addrlen = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        ai.ai_family = AF_INET6;
        ai.ai_addrlen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

Code Socket::connect(const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds timeout) {
    close();
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto attempt = [&](const addrinfo& ai) {
        int fd = -1;
        Code result = connect_one(ai, deadline, fd);
        if (result == Code::kOk && !block_with_timeout(fd, timeout)) {
            ::close(fd);
            result = Code::kTcpSocketError;
        }
        if (result == Code::kOk) {
            handle_ = fd;
            block_limit_ = timeout;
            pending_begin_ = pending_end_ = 0;
        }
        return result;
    };

    sockaddr_storage storage;
    addrinfo literal;
    if (literal_address(host, port, storage, literal)) {
        return attempt(literal);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
        return Code::kTcpHostNotFound;
    }
    Code result = Code::kTcpHostNotFound;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        result = attempt(*ai);
        if (result == Code::kOk || result == Code::kTcpConnectTimeout) {
            break;  // after a timeout the time is spent for every other address too
        }
    }
    ::freeaddrinfo(list);
    return result;
}

Code Socket::send_all(ByteView bytes, Clock::time_point deadline) {
    const int fd = static_cast<int>(handle_);
    std::size_t sent = 0;
    while (sent < bytes.size) {
        const ssize_t n = ::send(fd, bytes.data + sent, bytes.size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            if (sent < bytes.size && Clock::now() >= deadline) {
                return Code::kTcpSendTimeout;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Code::kTcpSendTimeout;
        }
        return (n < 0 && (errno == ECONNRESET || errno == EPIPE)) ? Code::kTcpConnectionReset
                                                                  : Code::kTcpSendFailed;
    }
    return Code::kOk;
}

Code Socket::receive_exact(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline) {
    const int fd = static_cast<int>(handle_);
    std::size_t got = 0;
    while (got < size) {
        if (pending_begin_ < pending_end_) {
            const std::size_t take = std::min(size - got, pending_end_ - pending_begin_);
            std::memcpy(buffer + got, pending_ + pending_begin_, take);
            pending_begin_ += take;
            got += take;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return Code::kTcpReceiveTimeout;
        }
        // A blocking recv may wait block_limit_. That is the first receive of an answer, just
        // after its request; any later one (the rest of a TPDU, the next TPKT) waits for the
        // time left, so an answer sent in pieces cannot stretch the deadline.
        if (deadline - now < block_limit_ - kBlockSlack) {
            const int ready = wait_for(fd, POLLIN, deadline);
            if (ready == 0) {
                return Code::kTcpReceiveTimeout;
            }
            if (ready < 0) {
                return Code::kTcpReceiveFailed;
            }
        }
        const ssize_t n = ::recv(fd, pending_, sizeof pending_, 0);
        if (n > 0) {
            pending_begin_ = 0;
            pending_end_ = static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            return Code::kTcpConnectionClosed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Code::kTcpReceiveTimeout;
        }
        return errno == ECONNRESET ? Code::kTcpConnectionReset : Code::kTcpReceiveFailed;
    }
    return Code::kOk;
}

void Socket::close() {
    pending_begin_ = pending_end_ = 0;
    if (handle_ != kClosed) {
        ::close(static_cast<int>(handle_));
        handle_ = kClosed;
    }
}

}  // namespace quabrel
