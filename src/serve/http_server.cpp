// cpp-httplib with one deadline for the whole request head, one thread per connection, TLS of
// our own, and the signals that stop and reload it. httplib's SSLServer is not used: its reads
// wait per call, not for the whole head, and its context is fixed for the server's life; here
// the handshake counts within the head's deadline and each connection takes the context in
// force when it arrives.
#include "serve/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace pelorin {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// The moment the head of the request being answered on this thread was whole.
thread_local Clock::time_point t_head_whole;
// The status of the connection's last answer, and whether a handler gave it: after a head the
// library could not parse, what follows on the connection cannot be framed, so it is closed.
thread_local int t_last_status = 0;
thread_local bool t_handled = false;

// A thread for each connection as it comes, up to a bound: a slow client holds only its own.
class ConnectionThreads final : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(std::size_t most) : most_(most) {}

    void enqueue(std::function<void()> job) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ >= most_) {
            queued_.push_back(std::move(job));
            return;
        }
        ++running_;
        std::thread([this, first = std::move(job)]() mutable { work(std::move(first)); }).detach();
    }

    // Every job taken is done when this returns.
    void shutdown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0 && queued_.empty(); });
    }

  private:
    void work(std::function<void()> job) {
        for (;;) {
            job();
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued_.empty()) {
                // The thread's own TLS state (its random generator among it) is freed now, not
                // in the thread's exit, which may still run when the process ends.
                OPENSSL_thread_stop();
                --running_;
                idle_.notify_all();
                return;
            }
            job = std::move(queued_.front());
            queued_.pop_front();
        }
    }

    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> queued_;
};

bool wait_for(int sock, short events, int64_t ms) {
    pollfd entry{sock, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)));
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

std::string address_text(const sockaddr_storage& address, int* port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        *port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        *port = ntohs(v6.sin6_port);
    }
    return text;
}

// What a receive had within its time.
enum class Received { kBytes, kNothingYet, kClosed, kFailed };

// The bytes of one connection, plain or through TLS, each wait bounded.
class Link {
  public:
    explicit Link(int sock) : sock_(sock) {}
    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int sock() const { return sock_; }
    // What came within `ms`, up to `size` bytes; kBytes with their count in `got`.
    virtual Received receive(char* into, std::size_t size, int64_t ms, std::size_t* got) = 0;
    // The count sent, or -1 on a failure or when there was no room within `ms`.
    virtual ssize_t send(const char* from, std::size_t size, int64_t ms) = 0;
    // Bytes taken from the socket that no receive has given yet.
    virtual bool buffered() const { return false; }
    // The connection's orderly end before the socket closes.
    virtual void finish() {}

  protected:
    int sock_;
};

class PlainLink final : public Link {
  public:
    using Link::Link;

    Received receive(char* into, std::size_t size, int64_t ms, std::size_t* got) override {
        if (!wait_for(sock_, POLLIN, ms)) {
            return Received::kNothingYet;
        }
        const ssize_t count = ::recv(sock_, into, size, MSG_DONTWAIT);
        if (count < 0) {
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Received::kNothingYet
                                                                             : Received::kFailed;
        }
        *got = static_cast<std::size_t>(count);
        return count == 0 ? Received::kClosed : Received::kBytes;
    }

    ssize_t send(const char* from, std::size_t size, int64_t ms) override {
        if (!wait_for(sock_, POLLOUT, ms)) {
            return -1;
        }
        ssize_t sent = 0;
        do {
            sent = ::send(sock_, from, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }
};

enum class Handshake { kDone, kFailed, kTimedOut, kPlainHttp };

// TLS on a socket made non-blocking, so that no read waits past its time on a record that
// never ends: every wait is a poll with its own bound.
class TlsLink final : public Link {
  public:
    TlsLink(int sock, std::shared_ptr<const TlsContext> context)
        : Link(sock), context_(std::move(context)), ssl_(SSL_new(context_->native())) {
        const int flags = ::fcntl(sock, F_GETFL);
        if (ssl_ != nullptr && (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0 ||
                                SSL_set_fd(ssl_, sock) != 1)) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
    }
    ~TlsLink() override { SSL_free(ssl_); }

    // `why` names a failure for the log.
    Handshake accept(Clock::time_point deadline, const std::function<bool()>& stopping,
                     std::string* why) {
        if (ssl_ == nullptr) {
            *why = "no TLS session could be made";
            return Handshake::kFailed;
        }
        for (;;) {
            ERR_clear_error();
            const int done = SSL_accept(ssl_);
            if (done == 1) {
                return Handshake::kDone;
            }
            const short events = wanted(done);
            if (events == 0) {
                const unsigned long code = ERR_peek_error();
                ERR_clear_error();
                if (ERR_GET_LIB(code) == ERR_LIB_SSL &&
                    ERR_GET_REASON(code) == SSL_R_HTTP_REQUEST) {
                    *why = "an HTTP request to the HTTPS server";
                    return Handshake::kPlainHttp;
                }
                const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
                *why = reason != nullptr ? reason : "the client closed the connection";
                return Handshake::kFailed;
            }
            const int64_t left = ms_until(deadline);
            if (left <= 0) {
                *why = "not done within the head's time";
                return Handshake::kTimedOut;
            }
            if (stopping()) {
                *why = "the server stops";
                return Handshake::kFailed;
            }
            (void)wait_for(sock_, events, std::min<int64_t>(left, 100));
        }
    }

    Received receive(char* into, std::size_t size, int64_t ms, std::size_t* got) override {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ERR_clear_error();
            const int count =
                SSL_read(ssl_, into, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
            if (count > 0) {
                *got = static_cast<std::size_t>(count);
                return Received::kBytes;
            }
            if (SSL_get_error(ssl_, count) == SSL_ERROR_ZERO_RETURN) {
                return Received::kClosed;
            }
            const short events = wanted(count);
            if (events == 0) {
                ERR_clear_error();
                return Received::kFailed;
            }
            const int64_t left = ms_until(until);
            if (left <= 0 || !wait_for(sock_, events, left)) {
                return Received::kNothingYet;
            }
        }
    }

    ssize_t send(const char* from, std::size_t size, int64_t ms) override {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ERR_clear_error();
            const int sent =
                SSL_write(ssl_, from, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
            if (sent > 0) {
                return sent;
            }
            const short events = wanted(sent);
            const int64_t left = ms_until(until);
            if (events == 0 || left <= 0 || !wait_for(sock_, events, left)) {
                ERR_clear_error();
                return -1;
            }
        }
    }

    bool buffered() const override { return SSL_pending(ssl_) > 0; }

    // close_notify, once and without waiting for the client's.
    void finish() override {
        if (SSL_is_init_finished(ssl_) == 1) {
            ERR_clear_error();
            (void)SSL_shutdown(ssl_);
            ERR_clear_error();
        }
    }

  private:
    // The poll events a call that returned `result` waits for; 0 when it failed for good.
    short wanted(int result) const {
        switch (SSL_get_error(ssl_, result)) {
            case SSL_ERROR_WANT_READ:
                return POLLIN;
            case SSL_ERROR_WANT_WRITE:
                return POLLOUT;
            default:
                return 0;
        }
    }

    std::shared_ptr<const TlsContext> context_;
    SSL* ssl_;
};

// The connection's bytes: first those the head wait took in, then the link's.
class BufferedStream final : public httplib::Stream {
  public:
    BufferedStream(Link& link, std::string& taken, int read_ms, int write_ms)
        : link_(link), taken_(taken), read_ms_(read_ms), write_ms_(write_ms) {}

    bool is_readable() const override {
        return !taken_.empty() || link_.buffered() || wait_for(link_.sock(), POLLIN, read_ms_);
    }
    bool is_writable() const override { return wait_for(link_.sock(), POLLOUT, write_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!taken_.empty()) {
            const std::size_t count = std::min(size, taken_.size());
            std::memcpy(ptr, taken_.data(), count);
            taken_.erase(0, count);
            return static_cast<ssize_t>(count);
        }
        std::size_t got = 0;
        switch (link_.receive(ptr, size, read_ms_, &got)) {
            case Received::kBytes:
                return static_cast<ssize_t>(got);
            case Received::kClosed:
                return 0;
            default:
                return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        return link_.send(ptr, size, write_ms_);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(link_.sock(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = address_text(address, &port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(link_.sock(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = address_text(address, &port);
        }
    }

    socket_t socket() const override { return link_.sock(); }

  private:
    Link& link_;
    std::string& taken_;
    int read_ms_;
    int write_ms_;
};

enum class HeadWait { kWhole, kGone, kTimedOut, kLineTooLong, kTooLarge };

bool head_is_whole(const std::string& taken) {
    return taken.find("\r\n\r\n") != std::string::npos || taken.find("\n\n") != std::string::npos;
}

// The server of cpp-httplib, but each connection's request heads are taken in under our own
// limits before the library parses them: one deadline for the whole head, not one per read.
class LimitedServer final : public httplib::Server {
  public:
    LimitedServer(const HttpLimits& limits, const HttpHooks& hooks)
        : limits_(limits), answered_(hooks.answered), tls_(hooks.tls), note_(hooks.note) {}

  private:
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    // Waits for the first byte until `idle_ms`, then for the rest of the head until `head_ms`
    // from `begun`, the connection's start (the first request), or from its first byte (the
    // next ones).
    HeadWait wait_for_head(Link& link, std::string& taken, bool first, Clock::time_point begun) {
        Clock::time_point deadline =
            begun + std::chrono::milliseconds(first ? limits_.head_ms : limits_.keep_alive_ms);
        bool started = first || !taken.empty();
        if (!first && started) {
            deadline = begun + std::chrono::milliseconds(limits_.head_ms);
        }
        char chunk[4096];
        for (;;) {
            if (head_is_whole(taken)) {
                return HeadWait::kWhole;
            }
            const std::size_t line_end = taken.find('\n');
            if ((line_end == std::string::npos ? taken.size() : line_end) >
                limits_.request_line_bytes) {
                return HeadWait::kLineTooLong;
            }
            if (taken.size() > limits_.head_bytes) {
                return HeadWait::kTooLarge;
            }
            const int64_t left = ms_until(deadline);
            if (left <= 0) {
                return started ? HeadWait::kTimedOut : HeadWait::kGone;
            }
            if (stopping() && taken.empty()) {
                return HeadWait::kGone;
            }
            const std::size_t room = limits_.head_bytes + 1 - taken.size();
            std::size_t got = 0;
            const Received received = link.receive(chunk, std::min(room, sizeof chunk),
                                                   std::min<int64_t>(left, 100), &got);
            if (received == Received::kNothingYet) {
                continue;
            }
            if (received != Received::kBytes) {
                return HeadWait::kGone;
            }
            if (!started) {
                started = true;
                deadline = Clock::now() + std::chrono::milliseconds(limits_.head_ms);
            }
            taken.append(chunk, got);
        }
    }

    void refuse(Link& link, int status, const char* reason) {
        char text[160];
        const int length = std::snprintf(text, sizeof text,
                                         "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: "
                                         "close\r\n\r\n",
                                         status, reason);
        refuse_with(link, status, std::string(text, static_cast<std::size_t>(length)));
    }

    void refuse_with(Link& link, int status, const std::string& text) {
        (void)link.send(text.data(), text.size(), 1000);
        answered_(status);
        link.finish();
        const int sock = link.sock();
        // What the client still sends is read away for a moment: closing on unread bytes would
        // reset the connection, and the client might lose the answer.
        ::shutdown(sock, SHUT_WR);
        const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
        char sink[16384];
        for (std::size_t drained = 0; drained < std::size_t{4} * 1024 * 1024;) {
            const int64_t left = ms_until(until);
            if (left <= 0 || !wait_for(sock, POLLIN, left)) {
                break;
            }
            const ssize_t got = ::recv(sock, sink, sizeof sink, 0);
            if (got <= 0) {
                break;
            }
            drained += static_cast<std::size_t>(got);
        }
    }

    bool process_and_close_socket(socket_t sock) override {
        // A kept-alive answer would otherwise wait for the client's delayed ACK.
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const Clock::time_point begun = Clock::now();
        std::unique_ptr<Link> link;
        std::shared_ptr<const TlsContext> context = tls_ ? tls_() : nullptr;
        if (context) {
            auto tls = std::make_unique<TlsLink>(sock, std::move(context));
            std::string why;
            const Handshake handshake = tls->accept(
                begun + std::chrono::milliseconds(limits_.head_ms), [this] { return stopping(); },
                &why);
            if (handshake != Handshake::kDone && note_) {
                sockaddr_storage peer{};
                socklen_t length = sizeof peer;
                int port = 0;
                const std::string ip =
                    ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) == 0
                        ? address_text(peer, &port)
                        : std::string();
                const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
                note_("TLS handshake from " + host + ":" + std::to_string(port) +
                      " failed: " + why);
            }
            if (handshake == Handshake::kDone) {
                link = std::move(tls);
            } else if (handshake == Handshake::kPlainHttp) {
                // As Go's servers answer it, so that the client learns what it did wrong.
                PlainLink plain(sock);
                refuse_with(plain, 400,
                            "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; "
                            "charset=utf-8\r\nConnection: close\r\n\r\nClient sent an HTTP "
                            "request to an HTTPS server.\n");
            }
        } else {
            link = std::make_unique<PlainLink>(sock);
        }
        std::string taken;
        for (int i = 0; link && i < limits_.keep_alive_requests; ++i) {
            const HeadWait wait =
                wait_for_head(*link, taken, i == 0, i == 0 ? begun : Clock::now());
            if (wait == HeadWait::kTimedOut) {
                refuse(*link, 408, "Request Timeout");
            } else if (wait == HeadWait::kLineTooLong) {
                refuse(*link, 414, "URI Too Long");
            } else if (wait == HeadWait::kTooLarge) {
                refuse(*link, 431, "Request Header Fields Too Large");
            }
            if (wait != HeadWait::kWhole) {
                break;
            }
            t_head_whole = Clock::now();
            BufferedStream stream(*link, taken, limits_.head_ms, limits_.head_ms);
            const bool last = i + 1 == limits_.keep_alive_requests || stopping();
            bool closed = false;
            t_last_status = 0;
            t_handled = false;
            if (!process_request(stream, last, closed, nullptr) || closed || last ||
                (t_last_status == 400 && !t_handled)) {
                break;
            }
        }
        if (link) {
            link->finish();
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    HttpLimits limits_;
    std::function<void(int)> answered_;
    std::function<std::shared_ptr<const TlsContext>()> tls_;
    std::function<void(const std::string&)> note_;
};

}  // namespace

bool serve_http(const std::string& host, int port, const HttpLimits& limits, const HttpHooks& hooks,
                std::string* why) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // The signal thread's own wake-up, when the server ends by itself.
    sigaddset(&stop_signals, SIGUSR1);
    if (hooks.reload) {
        sigaddset(&stop_signals, SIGHUP);
    }
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    LimitedServer server(limits, hooks);
    server.new_task_queue = [&limits] { return new ConnectionThreads(limits.connection_threads); };
    server.set_payload_max_length(std::size_t{64} * 1024);
    server.set_keep_alive_max_count(static_cast<std::size_t>(limits.keep_alive_requests));
    server.set_keep_alive_timeout(std::max(1, limits.keep_alive_ms / 1000));
    server.set_logger([&hooks](const httplib::Request& /*req*/, const httplib::Response& res) {
        t_last_status = res.status;
        hooks.answered(res.status);
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& /*ep*/) {
            res.status = 500;
            res.set_content("internal error\n", "text/plain; charset=utf-8");
        });
    server.Get(".*", [&hooks](const httplib::Request& req, httplib::Response& res) {
        t_handled = true;
        HttpRequest request;
        request.path = req.path;
        const std::size_t mark = req.target.find('?');
        request.query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
        for (const auto& header : req.headers) {
            std::string name = header.first;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            request.headers[name] = header.second;
        }
        request.waited_ms = -ms_until(t_head_whole);
        HttpAnswer answer = hooks.answer(request);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        // As set_content does, without copying the body.
        res.body = std::move(answer.body);
        res.headers.erase("Content-Type");
        res.set_header("Content-Type", answer.content_type);
    });
    if (!server.bind_to_port(host, port)) {
        *why = "cannot listen on " + host + ":" + std::to_string(port);
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        return false;
    }
    std::atomic<bool> done{false};
    std::thread signals([&] {
        for (;;) {
            int signal = 0;
            (void)sigwait(&stop_signals, &signal);
            if (signal == SIGHUP) {
                if (!done) {
                    hooks.reload();
                }
                continue;
            }
            done = true;
            if (signal != SIGUSR1) {
                server.stop();
            }
            return;
        }
    });
    std::thread keeper([&] {
        int ticks = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (++ticks % 10 == 0 && hooks.housekeeping) {
                hooks.housekeeping();
            }
        }
    });
    server.listen_after_bind();
    if (!done) {
        pthread_kill(signals.native_handle(), SIGUSR1);
    }
    signals.join();
    keeper.join();
    return true;
}

}  // namespace pelorin
