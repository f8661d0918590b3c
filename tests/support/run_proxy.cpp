// A TCP proxy on loopback that holds every chunk a client sends for a fixed time before passing
// it on; answers go back at once. So each request and answer costs one delay more, as with a
// controller across a plant network. (netem would do this in the kernel; this one has none.)
//
//   run_proxy --listen ADDRESS [--port N] --upstream ADDRESS:PORT [--delay-ms N] [--report]
//
// Listens on port N of ADDRESS (default: a free one), prints "ready ADDRESS:PORT" once it
// accepts, and serves any number of connections until its standard input closes; exits with 3
// when the port is taken. With --report it prints, as each connection closes,
// "closed requests=N reads=R rounds=T jobs=J": the RFC 1006 packets its client sent (ISO
// connect, S7 setup, clock, reads, ...), the S7 read jobs among them, the round trips they took
// and the parallel jobs the controller granted in its setup answer (0 when none came). A
// request's round trip is one more than the highest among the requests already answered as it
// arrives (the first one's is 1): with several in flight, a window of 8 that slides on with each
// answer takes one round trip per 8 requests. Answers are matched to requests by the S7 PDU
// reference, as a controller may answer out of order; the ISO connect by its confirm. Without
// --report nothing is printed, as nobody may read a long run's lines. A line "totals" on its
// standard input is answered with "totals requests=N reads=R items=I connections=C", the
// counts of every connection so far, the items of the read jobs among them, and the connections
// taken. A line "window" is answered
// with "window requests=N reads=R rounds=T connects=C most=M", counted over every connection
// since the last such line (or the start): the requests and read jobs, the round trips as if
// the window began with no answer pending (one scan on a kept connection), the connections
// accepted and the most open at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string listen;
    uint16_t port = 0;
    std::string upstream_host;
    uint16_t upstream_port = 0;
    std::chrono::microseconds delay{5000};
    bool report = false;
};

// Bytes from the client and the time they may go on.
struct Held {
    Clock::time_point due;
    std::vector<char> bytes;
};

struct Pair {
    int client = -1;
    int upstream = -1;
    std::deque<Held> held;
    bool client_ended = false;  // closed once what it sent before has gone on
    bool closed = false;
    std::vector<unsigned char> partial;  // a packet from the client not yet whole
    std::vector<unsigned char> answer;   // a packet from upstream not yet whole
    long requests = 0;
    long reads = 0;
    long items = 0;
    // Round trips: the requests not yet answered, by their key (see request_key), with theirs
    // counted from the connect and from the start of the window.
    std::map<long, std::deque<std::pair<long, long>>> waiting;
    long answered_round = 0;   // the highest round trip among the answered requests
    long rounds = 0;           // the highest round trip of any request
    long window_answered = 0;  // answered_round within the window
    long jobs = 0;             // granted in the S7 setup answer
};

// What every connection did since the last "window" line.
struct Window {
    long requests = 0;
    long reads = 0;
    long rounds = 0;
    long connects = 0;
    long most_open = 0;
};

// What every connection sent so far, the closed ones and the open ones.
struct Totals {
    long requests = 0;
    long reads = 0;
    long items = 0;
    long connections = 0;
};

// What pairs a request with its answer: the S7 PDU reference of a data TPDU carrying an S7
// header (TPKT 4, COTP DT 3, then 32 ROSCTR, 2 reserved, the reference), the connect for a
// connect request or confirm; -1 for anything else, which has no answer to wait for.
constexpr long kConnectKey = 0x10000;

long request_key(const unsigned char* packet, size_t length) {
    if (length >= 6 && (packet[5] == 0xE0 || packet[5] == 0xD0))
        return kConnectKey;
    if (length >= 13 && packet[5] == 0xF0 && packet[7] == 0x32)
        return static_cast<long>(packet[11]) << 8 | packet[12];
    return -1;
}

// Whole packets from the front of `partial`, each given to `take`; false when the bytes are not
// RFC 1006, and then nothing more is taken from them.
template <typename Take>
bool take_packets(std::vector<unsigned char>& partial, const char* bytes, size_t size, Take take) {
    partial.insert(partial.end(), bytes, bytes + size);
    size_t at = 0;
    while (partial.size() - at >= 4) {
        const unsigned char* packet = partial.data() + at;
        const size_t length = static_cast<size_t>(packet[2]) << 8 | packet[3];
        if (packet[0] != 3 || length < 4) {
            partial.clear();
            return false;
        }
        if (partial.size() - at < length)
            break;
        take(packet, length);
        at += length;
    }
    partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Packets may arrive split or several in one chunk: counted as each becomes whole.
void count_requests(Pair& p, const char* bytes, size_t size, Window& window) {
    if (p.requests < 0)
        return;
    const bool framed =
        take_packets(p.partial, bytes, size, [&](const unsigned char* packet, size_t length) {
            ++p.requests;
            ++window.requests;
            // S7 header 10 with job type 1, function 04: a read, then its item count.
            if (length > 18 && packet[5] == 0xF0 && packet[7] == 0x32 && packet[8] == 1 &&
                packet[17] == 0x04) {
                ++p.reads;
                ++window.reads;
                p.items += packet[18];
            }
            const long round = p.answered_round + 1;
            const long window_round = p.window_answered + 1;
            p.rounds = std::max(p.rounds, round);
            window.rounds = std::max(window.rounds, window_round);
            const long key = request_key(packet, length);
            if (key >= 0)
                p.waiting[key].emplace_back(round, window_round);
        });
    if (!framed)  // not RFC 1006: no count for this connection
        p.requests = p.reads = p.items = p.rounds = p.jobs = -1;
}

// The answers going back close their requests' round trips; the setup answer (S7 header 12 with
// ROSCTR 3, then function F0, reserved, max AmQ calling, max AmQ called) tells the jobs granted.
void count_answers(Pair& p, const char* bytes, size_t size) {
    if (p.requests < 0)
        return;
    take_packets(p.answer, bytes, size, [&](const unsigned char* packet, size_t length) {
        const auto waiting = p.waiting.find(request_key(packet, length));
        if (waiting != p.waiting.end()) {
            p.answered_round = std::max(p.answered_round, waiting->second.front().first);
            p.window_answered = std::max(p.window_answered, waiting->second.front().second);
            waiting->second.pop_front();
            if (waiting->second.empty())
                p.waiting.erase(waiting);
        }
        if (length >= 25 && packet[5] == 0xF0 && packet[7] == 0x32 && packet[8] == 3 &&
            packet[19] == 0xF0) {
            const long calling = static_cast<long>(packet[21]) << 8 | packet[22];
            const long called = static_cast<long>(packet[23]) << 8 | packet[24];
            p.jobs = std::min(calling, called);
        }
    });
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in ipv4(const std::string& host, uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    return at;
}

void no_delay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool send_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void close_pair(Pair& p, bool report, Totals& closed) {
    if (p.requests >= 0) {
        closed.requests += p.requests;
        closed.reads += p.reads;
        closed.items += p.items;
    }
    if (report) {
        std::printf("closed requests=%ld reads=%ld rounds=%ld jobs=%ld\n", p.requests, p.reads,
                    p.rounds, p.jobs);
        std::fflush(stdout);
    }
    close(p.client);
    close(p.upstream);
    p.closed = true;
}

// Accepts one client and opens its own connection upstream; a refused upstream drops the client.
void accept_client(int listener, const sockaddr_in& upstream, std::vector<Pair>& pairs,
                   Window& window) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    const int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (up < 0 || connect(up, reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream) != 0) {
        if (up >= 0)
            close(up);
        close(client);
        return;
    }
    no_delay(client);
    no_delay(up);
    Pair p;
    p.client = client;
    p.upstream = up;
    pairs.push_back(std::move(p));
    ++window.connects;
    const auto open =
        std::count_if(pairs.begin(), pairs.end(), [](const Pair& q) { return !q.closed; });
    window.most_open = std::max(window.most_open, static_cast<long>(open));
}

// The window's line; the next window starts with no answer pending and the connections open now.
void print_window(Window& window, std::vector<Pair>& pairs) {
    std::printf("window requests=%ld reads=%ld rounds=%ld connects=%ld most=%ld\n", window.requests,
                window.reads, window.rounds, window.connects, window.most_open);
    std::fflush(stdout);
    window = Window{};
    for (Pair& p : pairs) {
        if (p.closed)
            continue;
        ++window.most_open;
        p.window_answered = 0;
        for (auto& [key, rounds] : p.waiting) {
            for (auto& round : rounds)
                round.second = 0;
        }
    }
}

void print_totals(const Totals& closed, const std::vector<Pair>& pairs) {
    Totals all = closed;
    for (const Pair& p : pairs) {
        if (!p.closed && p.requests >= 0) {
            all.requests += p.requests;
            all.reads += p.reads;
            all.items += p.items;
        }
    }
    std::printf("totals requests=%ld reads=%ld items=%ld connections=%ld\n", all.requests,
                all.reads, all.items, all.connections);
    std::fflush(stdout);
}

void serve(const Options& o) {
    // Wake-ups as close to the due time as the kernel can: the default slack is 50 us.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const sockaddr_in upstream = ipv4(o.upstream_host, o.upstream_port);
    sockaddr_in at = ipv4(o.listen, o.port);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t at_len = sizeof at;
    const bool bound =
        listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (!bound && listener >= 0 && errno == EADDRINUSE) {
        std::fprintf(stderr, "run_proxy: %s:%u is taken\n", o.listen.c_str(),
                     static_cast<unsigned>(o.port));
        std::exit(support::kExitAddressInUse);
    }
    if (!bound || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &at_len) != 0)
        fail("listening on " + o.listen);
    std::printf("ready %s:%u\n", o.listen.c_str(), static_cast<unsigned>(ntohs(at.sin_port)));
    std::fflush(stdout);

    std::vector<Pair> pairs;
    std::vector<pollfd> fds;
    std::vector<char> buffer(64 * 1024);
    Totals closed;
    Window window;
    std::string commands;  // standard input not yet a whole line
    for (;;) {
        fds.clear();
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        bool any_held = false;
        Clock::time_point next_due = Clock::time_point::max();
        for (const Pair& p : pairs) {
            fds.push_back({p.client, static_cast<short>(p.client_ended ? 0 : POLLIN), 0});
            fds.push_back({p.upstream, POLLIN, 0});
            if (!p.held.empty() && p.held.front().due < next_due) {
                next_due = p.held.front().due;
                any_held = true;
            }
        }
        timespec wait{};
        if (any_held) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(next_due - Clock::now());
            const long long ns = left.count() < 0 ? 0 : left.count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        const int ready = ppoll(fds.data(), fds.size(), any_held ? &wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR)
            fail("ppoll");
        const Clock::time_point now = Clock::now();

        if (ready > 0 && fds[0].revents != 0) {
            const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n <= 0)
                break;  // the parent has gone or let go of us
            commands.append(buffer.data(), static_cast<size_t>(n));
            for (size_t end = commands.find('\n'); end != std::string::npos;
                 end = commands.find('\n')) {
                if (commands.compare(0, end, "totals") == 0)
                    print_totals(closed, pairs);
                else if (commands.compare(0, end, "window") == 0)
                    print_window(window, pairs);
                commands.erase(0, end + 1);
            }
        }
        const size_t known = pairs.size();  // accept_client appends behind the polled ones
        for (size_t i = 0; ready > 0 && i < known; ++i) {
            Pair& p = pairs[i];
            const short from_client = fds[2 + 2 * i].revents;
            const short from_upstream = fds[3 + 2 * i].revents;
            if (from_client != 0 && !p.client_ended) {
                const ssize_t n = read(p.client, buffer.data(), buffer.size());
                if (n > 0) {
                    count_requests(p, buffer.data(), static_cast<size_t>(n), window);
                    p.held.push_back(
                        {now + o.delay, std::vector<char>(buffer.begin(), buffer.begin() + n)});
                } else {
                    p.client_ended = true;
                }
            }
            if (from_upstream != 0) {
                const ssize_t n = read(p.upstream, buffer.data(), buffer.size());
                // Counted before it goes on, so that no request it lets leave is seen first.
                if (n > 0)
                    count_answers(p, buffer.data(), static_cast<size_t>(n));
                if (n <= 0 || !send_all(p.client, buffer.data(), static_cast<size_t>(n)))
                    close_pair(p, o.report, closed);
            }
        }
        if (ready > 0 && fds[1].revents != 0) {
            accept_client(listener, upstream, pairs, window);
            ++closed.connections;
        }

        for (Pair& p : pairs) {
            while (!p.closed && !p.held.empty() && p.held.front().due <= Clock::now()) {
                const std::vector<char>& bytes = p.held.front().bytes;
                if (!send_all(p.upstream, bytes.data(), bytes.size()))
                    close_pair(p, o.report, closed);
                else
                    p.held.pop_front();
            }
            if (!p.closed && p.client_ended && p.held.empty())
                close_pair(p, o.report, closed);
        }
        for (size_t i = pairs.size(); i-- > 0;) {
            if (pairs[i].closed)
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (Pair& p : pairs)
        close_pair(p, o.report, closed);
    close(listener);
}

Options parse(int argc, char** argv) {
    Options o;
    std::string upstream;
    bool odd = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--report") {
            o.report = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            odd = true;
            break;
        }
        const std::string value = argv[i + 1];
        if (key == "--listen") {
            o.listen = value;
        } else if (key == "--port") {
            const long port = std::atol(value.c_str());
            if (port < 1 || port > 65535 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                throw std::runtime_error("--port needs a port from 1 to 65535");
            o.port = static_cast<uint16_t>(port);
        } else if (key == "--upstream") {
            upstream = value;
        } else if (key == "--delay-ms") {
            char* end = nullptr;
            const double ms = std::strtod(value.c_str(), &end);
            if (*end != '\0' || !(ms >= 0 && ms <= 10000))
                throw std::runtime_error("--delay-ms needs milliseconds from 0 to 10000");
            o.delay = std::chrono::microseconds(static_cast<long long>(ms * 1000));
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    const size_t colon = upstream.rfind(':');
    const long port = colon == std::string::npos ? 0 : std::atol(upstream.c_str() + colon + 1);
    if (odd || o.listen.empty() || port < 1 || port > 65535) {
        throw std::runtime_error(
            "usage: run_proxy --listen ADDRESS [--port N] --upstream ADDRESS:PORT [--delay-ms N] "
            "[--report]");
    }
    o.upstream_host = upstream.substr(0, colon);
    o.upstream_port = static_cast<uint16_t>(port);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        serve(parse(argc, argv));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_proxy: %s\n", e.what());
        return 1;
    }
}
