// The library's read and connect times beside node-snap7's own client against the same Snap7
// server, and beside a bare TCP exchange of the same byte counts (the floor no client beats).
//
//   s7_bench [--reads N] [--connects N] [--rounds N] [--check]
//
// Prints the medians per operation and the ratios, once with every peer on the client's CPU and
// once with it on another. With --check the exit status is 1 when a target is missed in either:
// ours at most 0.5 x Snap7's client and at most 2 x the floor per read.
// A fourth figure, the library against a peer that answers from canned bytes, separates the
// library's own cost from the Snap7 server's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "bench_support.hpp"
#include "library_times.hpp"
#include "peer_process.hpp"
#include "placement.hpp"
#include "quabrel.h"

namespace {

using bench::Clock;
using bench::error_text;
using bench::median;
using bench::micros;
using bench::pin;
using bench::require;
using bench::Samples;

constexpr peer::AddressRange kAddresses{140, 10};
constexpr int kReadStart = 10;
constexpr int kReadSize = 2;
constexpr int kWarmup = 100;

// Wire sizes of a 2-byte read: TPKT 4 + COTP DT 3 + S7 job header 10 + read parameter 14
// (function, item count, one 12-byte item); the answer: TPKT 4 + COTP 3 + S7 ack header 12 +
// parameter 2 + item header 4 + 2 data bytes.
constexpr size_t kRequestBytes = 4 + 3 + 10 + 14;
constexpr size_t kAnswerBytes = 4 + 3 + 12 + 2 + 4 + kReadSize;

struct Options {
    int reads = 2000;
    int connects = 100;
    int rounds = 3;
    bool check = false;
};

// (a) The library.
void time_ours(const std::string& address, const Options& o, Samples& reads, Samples& connects) {
    bench::TimedClient client;
    for (int i = 0; i < o.connects + 5; ++i) {
        const double us = client.connect(address);
        client.disconnect();
        if (i >= 5)
            connects.push_back(us);
    }
    client.connect(address);
    for (int i = 0; i < kWarmup + o.reads; ++i) {
        const double us = client.read_merkers(kReadStart, kReadSize);
        if (i >= kWarmup)
            reads.push_back(us);
    }
}

// (b) node-snap7's client in its own Node process.
void time_snap7_client(const std::string& address, const Options& o, Samples& reads,
                       Samples& connects) {
    const std::string out = peer::run_node_script(
        "snap7_client_bench.js",
        {"--address", address, "--reads", std::to_string(o.reads), "--connects",
         std::to_string(o.connects), "--warmup", std::to_string(kWarmup), "--start",
         std::to_string(kReadStart), "--size", std::to_string(kReadSize)},
        std::chrono::seconds(60));
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        Samples* into = kind == "read_ns" ? &reads : kind == "connect_ns" ? &connects : nullptr;
        require(into != nullptr, "snap7_client_bench.js printed: " + line);
        double ns = 0;
        while (fields >> ns)
            into->push_back(ns / 1000.0);
    }
}

// Reads or writes all of `size` bytes; false when the peer has gone.
bool transfer(int fd, uint8_t* bytes, size_t size, bool sending) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = sending ? send(fd, bytes + done, size - done, MSG_NOSIGNAL)
                                  : recv(fd, bytes + done, size - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void no_delay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One placement's samples.
struct Figures {
    Samples ours_reads, ours_connects, snap7_reads, snap7_connects, floor_reads, canned_reads;
};

// A peer in a process of its own, as the Snap7 server is: it accepts one connection on a
// loopback port and runs `serve` on it. A thread in the benchmark's own process would be
// cheaper to wake than any real peer (no switch of address space) and flatter the floor.
class ForkedPeer {
  public:
    ForkedPeer(void (*serve)(int), int cpu) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        require(listener_ >= 0, "socket");
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t at_len = sizeof at;
        require(bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                    listen(listener_, 1) == 0 &&
                    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &at_len) == 0,
                "peer listener");
        address_ = at;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            pin(0, cpu);
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0) {
                no_delay(fd);
                serve(fd);
            }
            _exit(0);
        }
        close(listener_);
        require(pid_ > 0, "fork");
    }
    ~ForkedPeer() {
        // The child ends when its connection closes; one that never got it is told to stop.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            const int fd = connect_to();
            if (fd >= 0)
                close(fd);
            waitpid(pid_, nullptr, 0);
        }
    }
    ForkedPeer(const ForkedPeer&) = delete;
    ForkedPeer& operator=(const ForkedPeer&) = delete;

    int connect_to() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
            close(fd);
            return -1;
        }
        no_delay(fd);
        return fd;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(ntohs(address_.sin_port)); }

  private:
    int listener_ = -1;
    pid_t pid_ = -1;
    sockaddr_in address_{};
};

void answer_bare(int fd) {
    uint8_t request[kRequestBytes];
    uint8_t answer[kAnswerBytes] = {};
    while (transfer(fd, request, sizeof request, false) &&
           transfer(fd, answer, sizeof answer, true)) {
    }
}

// (c) The floor: request and answer of a 2-byte read's sizes, with a peer that only answers.
void time_floor(const Options& o, int cpu, Samples& reads) {
    ForkedPeer peer(answer_bare, cpu);
    const int fd = peer.connect_to();
    require(fd >= 0, "floor connect");
    uint8_t request[kRequestBytes] = {};
    uint8_t answer[kAnswerBytes];
    for (int i = 0; i < kWarmup + o.reads; ++i) {
        const auto t0 = Clock::now();
        const bool ok = transfer(fd, request, sizeof request, true) &&
                        transfer(fd, answer, sizeof answer, false);
        const auto t1 = Clock::now();
        if (!ok)
            close(fd);
        require(ok, "floor exchange");
        if (i >= kWarmup)
            reads.push_back(micros(t1 - t0));
    }
    close(fd);
}

// Reads one TPKT frame (RFC 1006: version 3, reserved, 16-bit total length) into `frame`.
bool read_frame(int fd, std::vector<uint8_t>& frame) {
    frame.resize(4);
    if (!transfer(fd, frame.data(), 4, false))
        return false;
    const size_t length = static_cast<size_t>(frame[2] << 8 | frame[3]);
    if (frame[0] != 3 || length < 7 || length > 4096)
        return false;
    frame.resize(length);
    return transfer(fd, frame.data() + 4, length - 4, false);
}

// A peer that answers every request from a few fixed bytes and does no other work, so that the
// library's time against it is the library's own cost above the floor. It knows the ISO
// connection request, the S7 setup and a read of bytes; nothing else.
void answer_canned(int fd) {
    std::vector<uint8_t> in;
    while (read_frame(fd, in)) {
        std::vector<uint8_t> out;
        if (in[5] == 0xe0) {
            // ISO 8073 connection request: confirm it with its own parameters (TSAPs, TPDU
            // size), our reference, and the caller's reference as destination.
            out = in;
            out[5] = 0xd0;
            out[6] = in[8];
            out[7] = in[9];
            out[8] = 0x00;
            out[9] = 0x01;
        } else if (in.size() >= 7 + 10 + 1 && in[7] == 0x32) {
            const uint8_t function = in[17];
            // Answer header: TPKT, COTP DT, S7 ack-data header with the job's PDU reference.
            out = {3, 0,      0,      0, 0x02, 0xf0, 0x80, 0x32, 0x03, 0,
                   0, in[11], in[12], 0, 0,    0,    0,    0,    0};
            std::vector<uint8_t> param;
            std::vector<uint8_t> data;
            if (function == 0xf0 && in.size() >= 25) {
                param.assign(in.begin() + 17, in.begin() + 25);  // setup: grant what was asked
            } else if (function == 0x04 && in.size() >= 31) {
                const size_t count = static_cast<size_t>(in[23] << 8 | in[24]);
                param = {0x04, 0x01};
                data = {0xff, 0x04, static_cast<uint8_t>((count * 8) >> 8),
                        static_cast<uint8_t>(count * 8)};
                data.resize(4 + count, 0x5a);
            } else {
                return;
            }
            out[13] = static_cast<uint8_t>(param.size() >> 8);
            out[14] = static_cast<uint8_t>(param.size());
            out[15] = static_cast<uint8_t>(data.size() >> 8);
            out[16] = static_cast<uint8_t>(data.size());
            out.insert(out.end(), param.begin(), param.end());
            out.insert(out.end(), data.begin(), data.end());
        } else {
            return;
        }
        out[2] = static_cast<uint8_t>(out.size() >> 8);
        out[3] = static_cast<uint8_t>(out.size());
        if (!transfer(fd, out.data(), out.size(), true))
            return;
    }
}

// (d) The library against the canned peer: its own cost per read.
void time_ours_canned(const Options& o, int cpu, Samples& reads) {
    ForkedPeer peer(answer_canned, cpu);
    S7Object client = Cli_Create();
    int code = Cli_ConnectTo(client, peer.address().c_str(), 0, 2);
    uint8_t data[kReadSize];
    for (int i = 0; code == 0 && i < kWarmup + o.reads; ++i) {
        const auto t0 = Clock::now();
        code = Cli_MBRead(client, kReadStart, kReadSize, data);
        const auto t1 = Clock::now();
        if (code == 0 && i >= kWarmup)
            reads.push_back(micros(t1 - t0));
    }
    Cli_Disconnect(client);
    Cli_Destroy(&client);
    require(code == 0, "the canned peer: " + error_text(code));
}

int positive(const char* text, const char* what) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 1000000) {
        throw std::runtime_error(std::string(what) + " needs a number from 1 to 1000000");
    }
    return static_cast<int>(value);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--check") {
            o.check = true;
        } else if (arg == "--reads" && has_value) {
            o.reads = positive(argv[++i], "--reads");
        } else if (arg == "--connects" && has_value) {
            o.connects = positive(argv[++i], "--connects");
        } else if (arg == "--rounds" && has_value) {
            o.rounds = positive(argv[++i], "--rounds");
        } else {
            throw std::runtime_error(
                "usage: s7_bench [--reads N] [--connects N] [--rounds N] [--check]");
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        std::vector<uint8_t> merkers(64);
        for (size_t i = 0; i < merkers.size(); ++i)
            merkers[i] = static_cast<uint8_t>(i);
        std::string content = "hex:";
        for (uint8_t b : merkers) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            content += hex;
        }
        peer::PeerProcess server(kAddresses, {"--merkers", content});

        const std::vector<int> cpus = bench::allowed_cpus();
        require(!cpus.empty() && pin(0, cpus[0]), "cannot pin the benchmark to a CPU");
        const std::vector<bench::Placement> placements = bench::placements(cpus);
        std::vector<Figures> figures(placements.size());

        // Rounds take turns, so a neighbour's load on the shared machine falls on all of them.
        const auto started = Clock::now();
        for (int round = 0; round < o.rounds; ++round) {
            for (size_t i = 0; i < placements.size(); ++i) {
                const int cpu = placements[i].cpu;
                Figures& f = figures[i];
                require(bench::pin_process(server.pid(), cpu), "cannot pin the Snap7 server");
                time_ours(server.address(), o, f.ours_reads, f.ours_connects);
                time_snap7_client(server.address(), o, f.snap7_reads, f.snap7_connects);
                time_floor(o, cpu, f.floor_reads);
                time_ours_canned(o, cpu, f.canned_reads);
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

        std::printf(
            "S7 library benchmark: Snap7 server on %s, %d rounds of %d reads of %d "
            "merker bytes and %d connects, %.1f s\n",
            server.address().c_str(), o.rounds, o.reads, kReadSize, o.connects, seconds);
        std::printf(
            "The client runs on CPU %d, each peer where its line says. Read: 2 merker bytes;\n"
            "connect: TCP, ISO and S7 setup. Canned: the library against a peer that answers\n"
            "from fixed bytes.\n\n",
            cpus[0]);
        std::printf("%-42s %8s %11s %9s %7s\n", "median per operation, microseconds", "Quabrel",
                    "node-snap7", "bare TCP", "canned");
        for (size_t i = 0; i < placements.size(); ++i) {
            const Figures& p = figures[i];
            std::printf("%-42s %8.1f %11.1f %9.1f %7.1f\n",
                        ("read, " + std::string(placements[i].name)).c_str(), median(p.ours_reads),
                        median(p.snap7_reads), median(p.floor_reads), median(p.canned_reads));
        }
        for (size_t i = 0; i < placements.size(); ++i) {
            const Figures& p = figures[i];
            std::printf("%-42s %8.1f %11.1f\n",
                        ("connect, " + std::string(placements[i].name)).c_str(),
                        median(p.ours_connects), median(p.snap7_connects));
        }
        bool met = true;
        for (size_t i = 0; i < placements.size(); ++i) {
            const Figures& p = figures[i];
            const double ours = median(p.ours_reads);
            const double vs_snap7 = ours / median(p.snap7_reads);
            const double vs_floor = ours / median(p.floor_reads);
            met = met && vs_snap7 <= 0.5 && vs_floor <= 2.0;
            std::printf("\n%s:\n", placements[i].name);
            std::printf(
                "  read, Quabrel / node-snap7 client          %5.2f  (target <= 0.50: %s)\n",
                vs_snap7, vs_snap7 <= 0.5 ? "met" : "MISSED");
            std::printf(
                "  read, Quabrel / bare TCP                   %5.2f  (target <= 2.00: %s)\n",
                vs_floor, vs_floor <= 2.0 ? "met" : "MISSED");
            std::printf(
                "  read from canned peer, Quabrel / bare TCP  %5.2f  (the library's own cost; "
                "the line above adds the Snap7 server's work)\n",
                median(p.canned_reads) / median(p.floor_reads));
            std::printf("  connect, Quabrel / node-snap7 client       %5.2f\n",
                        median(p.ours_connects) / median(p.snap7_connects));
        }
        return o.check && !met ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "s7_bench: %s\n", e.what());
        return 2;
    }
}
