// cpp-httplib with one deadline for the whole request head, one thread per connection, and
// the signals that stop it.
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The connection's bytes: first those the head wait took in, then the socket's.
class BufferedStream final : public httplib::Stream {
  public:
    BufferedStream(int sock, std::string& taken, int read_ms, int write_ms)
        : sock_(sock), taken_(taken), read_ms_(read_ms), write_ms_(write_ms) {}

    bool is_readable() const override {
        return !taken_.empty() || wait_for(sock_, POLLIN, read_ms_);
    }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!taken_.empty()) {
            const std::size_t count = std::min(size, taken_.size());
            std::memcpy(ptr, taken_.data(), count);
            taken_.erase(0, count);
            return static_cast<ssize_t>(count);
        }
        if (!wait_for(sock_, POLLIN, read_ms_)) {
            return -1;
        }
        ssize_t got = 0;
        do {
            got = ::recv(sock_, ptr, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait_for(sock_, POLLOUT, write_ms_)) {
            return -1;
        }
        ssize_t sent = 0;
        do {
            sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = address_text(address, &port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = address_text(address, &port);
        }
    }

    socket_t socket() const override { return sock_; }

  private:
    int sock_;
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
    LimitedServer(const HttpLimits& limits, const std::function<void(int)>& answered)
        : limits_(limits), answered_(answered) {}

  private:
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    // Waits for the first byte until `idle_ms`, then for the rest of the head until `head_ms`
    // from the wait's start (the first request) or from its first byte (the next ones).
    HeadWait wait_for_head(int sock, std::string& taken, bool first) {
        const Clock::time_point begun = Clock::now();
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
            if (!wait_for(sock, POLLIN, std::min<int64_t>(left, 100))) {
                continue;
            }
            const std::size_t room = limits_.head_bytes + 1 - taken.size();
            const ssize_t got = ::recv(sock, chunk, std::min(room, sizeof chunk), 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                return HeadWait::kGone;
            }
            if (got > 0) {
                if (!started) {
                    started = true;
                    deadline = Clock::now() + std::chrono::milliseconds(limits_.head_ms);
                }
                taken.append(chunk, static_cast<std::size_t>(got));
            }
        }
    }

    void refuse(int sock, int status, const char* reason) {
        char text[160];
        const int length = std::snprintf(text, sizeof text,
                                         "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: "
                                         "close\r\n\r\n",
                                         status, reason);
        if (wait_for(sock, POLLOUT, 1000)) {
            (void)::send(sock, text, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        }
        answered_(status);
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
        std::string taken;
        for (int i = 0; i < limits_.keep_alive_requests; ++i) {
            const HeadWait wait = wait_for_head(sock, taken, i == 0);
            if (wait == HeadWait::kTimedOut) {
                refuse(sock, 408, "Request Timeout");
            } else if (wait == HeadWait::kLineTooLong) {
                refuse(sock, 414, "URI Too Long");
            } else if (wait == HeadWait::kTooLarge) {
                refuse(sock, 431, "Request Header Fields Too Large");
            }
            if (wait != HeadWait::kWhole) {
                break;
            }
            t_head_whole = Clock::now();
            BufferedStream stream(sock, taken, limits_.head_ms, limits_.head_ms);
            const bool last = i + 1 == limits_.keep_alive_requests || stopping();
            bool closed = false;
            if (!process_request(stream, last, closed, nullptr) || closed || last) {
                break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    HttpLimits limits_;
    std::function<void(int)> answered_;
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
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    LimitedServer server(limits, hooks.answered);
    server.new_task_queue = [&limits] { return new ConnectionThreads(limits.connection_threads); };
    server.set_payload_max_length(std::size_t{64} * 1024);
    server.set_keep_alive_max_count(static_cast<std::size_t>(limits.keep_alive_requests));
    server.set_keep_alive_timeout(std::max(1, limits.keep_alive_ms / 1000));
    server.set_logger([&hooks](const httplib::Request& /*req*/, const httplib::Response& res) {
        hooks.answered(res.status);
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& /*ep*/) {
            res.status = 500;
            res.set_content("internal error\n", "text/plain; charset=utf-8");
        });
    server.Get(".*", [&hooks](const httplib::Request& req, httplib::Response& res) {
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
        for (const auto& header : answer.headers) {
            res.set_header(header.first, header.second);
        }
        res.set_content(answer.body, answer.content_type);
    });
    if (!server.bind_to_port(host, port)) {
        *why = "cannot listen on " + host + ":" + std::to_string(port);
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        return false;
    }
    std::atomic<bool> done{false};
    std::thread signals([&] {
        int signal = 0;
        (void)sigwait(&stop_signals, &signal);
        done = true;
        if (signal != SIGUSR1) {
            server.stop();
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

bool entry_stays_inside(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return true;  // a plain entry, or none: the start tells which
    }
    char* target = ::realpath(path.c_str(), nullptr);
    char* home = ::realpath(dir.c_str(), nullptr);
    const bool inside = target != nullptr && home != nullptr &&
                        std::strncmp(target, home, std::strlen(home)) == 0 &&
                        target[std::strlen(home)] == '/';
    std::free(target);
    std::free(home);
    return inside;
}

std::vector<std::string> profile_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name[0] == '.') {
            continue;
        }
        std::string suffix = name.substr(name.size() - 4);
        std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        struct stat status {};
        std::string path = dir;
        path.append("/").append(name);
        if (suffix == ".prf" && entry_stays_inside(dir, name) &&
            ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

void write_error_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fputc('\n', stderr);
    (void)std::fflush(stderr);
}

std::string utc_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                        utc.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace pelorin
