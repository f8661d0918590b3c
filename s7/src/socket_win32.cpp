// Winsock transport. Behaves as the POSIX one: a non-blocking socket waited on
// with select() (WSAPoll misses failed connects on older Windows), one code
// each for a timeout, a refusal and a reset.
// Winsock's headers must come before windows.h, which would pull in the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <string>

#include "socket.hpp"

namespace quabrel {
namespace {

// Winsock is started once per process, by whichever thread connects first. It
// is never cleaned up: WSACleanup is not allowed while the DLL unloads, and the
// process end releases it anyway.
bool winsock_started() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Time left until the deadline, for select(); zero once it has passed.
timeval remaining(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left < 0) {
        left = 0;
    }
    if (left > 60'000'000) {
        left = 60'000'000;
    }
    timeval tv{};
    tv.tv_sec = static_cast<long>(left / 1'000'000);
    tv.tv_usec = static_cast<long>(left % 1'000'000);
    return tv;
}

enum class Wait { kRead, kWrite };

// Waits for the socket or the deadline: 1 ready, 0 timed out, -1 failed.
// A connect that fails is reported in the except set, not the write set. A reset
// makes the socket readable, so a read waits on the read set alone: wine's
// wineserver can trip over one socket in two sets when the peer resets it.
int wait_for(SOCKET s, Wait what, Clock::time_point deadline) {
    for (;;) {
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval tv = remaining(deadline);
        const bool last_slice = tv.tv_sec == 0 && tv.tv_usec == 0;
        // The first argument is ignored by Winsock.
        const int n = what == Wait::kRead ? ::select(0, &ready, nullptr, nullptr, &tv)
                                          : ::select(0, nullptr, &ready, &failed, &tv);
        if (n > 0) {
            return 1;
        }
        if (n == 0) {
            if (last_slice || Clock::now() >= deadline) {
                return 0;
            }
            continue;  // the 60 s slice ran out, the deadline not yet
        }
        if (::WSAGetLastError() != WSAEINTR) {
            return -1;
        }
    }
}

Code connect_error(int err) {
    switch (err) {
        case WSAECONNREFUSED:
            return Code::kTcpConnectionRefused;
        case WSAETIMEDOUT:
            return Code::kTcpConnectTimeout;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
            return Code::kTcpUnreachable;
        default:
            return Code::kTcpSocketError;
    }
}

bool is_reset(int err) {
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENETRESET;
}

// Connects one resolved address; the socket is non-blocking from here on.
Code connect_one(const addrinfo& ai, Clock::time_point deadline, SOCKET& out) {
    const SOCKET s = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) {
        return Code::kTcpSocketError;
    }
    // Child processes of the caller must not keep the connection open.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    if (::ioctlsocket(s, static_cast<long>(FIONBIO), &non_blocking) != 0) {
        ::closesocket(s);
        return Code::kTcpSocketError;
    }
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    Code result = Code::kOk;
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
        const int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
            result = connect_error(err);
        } else {
            const int ready = wait_for(s, Wait::kWrite, deadline);
            int so_error = 0;
            int len = sizeof so_error;
            if (ready == 0) {
                result = Code::kTcpConnectTimeout;
            } else if (ready < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR,
                                                 reinterpret_cast<char*>(&so_error), &len) != 0) {
                result = Code::kTcpSocketError;
            } else if (so_error != 0) {
                result = connect_error(so_error);
            }
        }
    }
    if (result != Code::kOk) {
        ::closesocket(s);
        return result;
    }
    out = s;
    return Code::kOk;
}

// send() and recv() take an int count.
int chunk(std::size_t left) {
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

Code Socket::connect(const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds timeout) {
    close();
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!winsock_started()) {
        return Code::kTcpSocketError;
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
        SOCKET s = INVALID_SOCKET;
        result = connect_one(*ai, deadline, s);
        if (result == Code::kOk) {
            handle_ = static_cast<std::intptr_t>(s);
            break;
        }
        if (result == Code::kTcpConnectTimeout) {
            break;  // the time is spent for every other address too
        }
    }
    ::freeaddrinfo(list);
    return result;
}

Code Socket::send_all(ByteView bytes, Clock::time_point deadline) {
    const auto s = static_cast<SOCKET>(handle_);
    std::size_t sent = 0;
    while (sent < bytes.size) {
        const int n = ::send(s, reinterpret_cast<const char*>(bytes.data + sent),
                             chunk(bytes.size - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? ::WSAGetLastError() : 0;
        if (err == WSAEWOULDBLOCK || err == WSAEINTR) {
            const int ready = wait_for(s, Wait::kWrite, deadline);
            if (ready == 0) {
                return Code::kTcpSendTimeout;
            }
            if (ready < 0) {
                return Code::kTcpSendFailed;
            }
            continue;
        }
        return is_reset(err) ? Code::kTcpConnectionReset : Code::kTcpSendFailed;
    }
    return Code::kOk;
}

Code Socket::receive_exact(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline) {
    const auto s = static_cast<SOCKET>(handle_);
    std::size_t got = 0;
    while (got < size) {
        // Data that keeps coming must not carry the answer past its deadline either.
        if (Clock::now() >= deadline) {
            return Code::kTcpReceiveTimeout;
        }
        const int n = ::recv(s, reinterpret_cast<char*>(buffer + got), chunk(size - got), 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            return Code::kTcpConnectionClosed;
        }
        const int err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAEINTR) {
            const int ready = wait_for(s, Wait::kRead, deadline);
            if (ready == 0) {
                return Code::kTcpReceiveTimeout;
            }
            if (ready < 0) {
                return Code::kTcpReceiveFailed;
            }
            continue;
        }
        return is_reset(err) ? Code::kTcpConnectionReset : Code::kTcpReceiveFailed;
    }
    return Code::kOk;
}

void Socket::close() {
    if (handle_ != kClosed) {
        ::closesocket(static_cast<SOCKET>(handle_));
        handle_ = kClosed;
    }
}

}  // namespace quabrel
