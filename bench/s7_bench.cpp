// The library's read and connect times beside node-snap7's own client against the same Snap7
// server, and beside a bare TCP exchange of the same byte counts (the floor no client beats).
//
//   build/bin/s7_bench [--reads N] [--connects N] [--rounds N] [--scale F] [--check]
//
// Prints the medians per operation and the ratios, once with every peer on the client's CPU and
// once with it on another. Targets, in either placement: ours at most 0.5 x Snap7's client and
// at most 2 x the floor per read; with --check the exit status is 1 when one is missed.
// A fourth figure, the library against a peer that answers from canned bytes, separates the
// library's own cost from the Snap7 server's. The floor's and the canned peer are canned_peer
// processes of the test support; --scale multiplies the reads and the connects. A last figure,
// without a target, times a list of 16 reads one call after the other and as one Qb_ReadList
// with the jobs the Snap7 server grants.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench.hpp"
#include "peer_process.hpp"
#include "placement.hpp"
#include "quabrel.h"
#include "scripted_server.hpp"

namespace {

using bench::Clock;
using bench::median;
using bench::micros;
using bench::pin;
using bench::require;
using bench::Samples;

constexpr support::AddressRange kAddresses{140, 10};
constexpr int kReadStart = 10;
constexpr int kReadSize = 2;
constexpr int kWarmup = 100;
constexpr int kListReads = 16;  // reads of kReadSize merker bytes in one list

struct Options {
    int reads = 2000;
    int connects = 100;
    int rounds = 3;
};

// The library's text for an error code.
std::string error_text(int code) {
    char text[128];
    if (Cli_ErrorText(code, text, sizeof text) != 0)
        return "code " + std::to_string(code);
    return text;
}

// One client handle; every call returns its microseconds, and a failed call throws with the
// library's text.
class TimedClient {
  public:
    TimedClient() : handle_(Cli_Create()) {}
    ~TimedClient() {
        Cli_Disconnect(handle_);
        Cli_Destroy(&handle_);
    }
    TimedClient(const TimedClient&) = delete;
    TimedClient& operator=(const TimedClient&) = delete;

    double connect(const std::string& address) {
        const auto t0 = Clock::now();
        const int code = Cli_ConnectTo(handle_, address.c_str(), 0, 2);
        const auto t1 = Clock::now();
        require(code == 0, "Cli_ConnectTo " + address + ": " + error_text(code));
        return micros(t1 - t0);
    }

    void disconnect() { Cli_Disconnect(handle_); }

    double read_merkers(int start, int size) {
        require(size <= static_cast<int>(sizeof data_), "read_merkers: at most 64 bytes");
        const auto t0 = Clock::now();
        const int code = Cli_MBRead(handle_, start, size, data_);
        const auto t1 = Clock::now();
        require(code == 0, "Cli_MBRead: " + error_text(code));
        return micros(t1 - t0);
    }

  private:
    S7Object handle_;
    uint8_t data_[64] = {};
};

// (a) The library.
void time_ours(const std::string& address, const Options& o, Samples& reads, Samples& connects) {
    TimedClient client;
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
    const std::string out = support::run_node_script(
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

// (e) A list of reads, one call after the other and as one Qb_ReadList: microseconds per list.
void time_list(const std::string& address, const Options& o, Samples& singly, Samples& listed,
               int& granted) {
    S7Object client = Cli_Create();
    int code = Cli_ConnectTo(client, address.c_str(), 0, 2);
    int requested = 0;
    Qb_GetJobs(client, &requested, &granted);
    uint8_t data[kListReads][kReadSize] = {};
    std::vector<TQbRequest> list;
    for (int i = 0; i < kListReads; ++i) {
        list.push_back(TQbRequest{QbRequestArea, -1, 0x83, 0, i * kReadSize, kReadSize, data[i]});
    }
    const int lists = std::max(10, o.reads / kListReads);
    for (int n = 0; code == 0 && n < kWarmup / 10 + lists; ++n) {
        const auto t0 = Clock::now();
        for (int i = 0; code == 0 && i < kListReads; ++i) {
            code = Cli_MBRead(client, i * kReadSize, kReadSize, data[i]);
        }
        const auto t1 = Clock::now();
        if (code == 0) {
            code = Qb_ReadList(client, list.data(), kListReads, 60000);
        }
        const auto t2 = Clock::now();
        for (const TQbRequest& r : list) {
            code = code != 0 ? code : r.Result;
        }
        if (n >= kWarmup / 10) {
            singly.push_back(micros(t1 - t0));
            listed.push_back(micros(t2 - t1));
        }
    }
    Cli_Disconnect(client);
    Cli_Destroy(&client);
    require(code == 0, "the list of reads: " + error_text(code));
}

// One placement's samples.
struct Figures {
    Samples ours_reads, ours_connects, snap7_reads, snap7_connects, floor_reads, canned_reads;
    Samples list_singly, list_jobs;
    int granted = 0;
};

// The two canned peers: "bare" for the floor, "s7" for the library's own cost.
struct CannedPeer {
    explicit CannedPeer(const std::vector<std::string>& answers)
        : process(support::start_canned_peer(answers, endpoint)) {}

    std::uint16_t port() const {
        return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    std::string endpoint;
    std::unique_ptr<support::Process> process;
};

// (c) The floor: a 2-byte read's request and answer, with a peer that only answers.
void time_floor(const CannedPeer& peer, const Options& o, Samples& reads) {
    support::Connection c(support::connect_loopback(peer.port()));
    const support::Bytes request =
        support::dt(support::read_job(1, {support::ReadItem{0x83, 0, kReadStart, kReadSize}}));
    const std::size_t answer_size =
        support::dt(support::read_ack(1, support::Bytes(kReadSize, 0))).size();
    support::Bytes answer;
    for (int i = 0; i < kWarmup + o.reads; ++i) {
        const auto t0 = Clock::now();
        c.send(request);
        const bool ok = c.read_bytes(answer, answer_size);
        const auto t1 = Clock::now();
        require(ok, "floor exchange");
        if (i >= kWarmup)
            reads.push_back(micros(t1 - t0));
    }
}

// (d) The library against the canned peer: its own cost per read.
void time_ours_canned(const CannedPeer& peer, const Options& o, Samples& reads) {
    S7Object client = Cli_Create();
    int code = Cli_ConnectTo(client, peer.endpoint.c_str(), 0, 2);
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

}  // namespace

int main(int argc, char** argv) {
    return bench::guarded("s7_bench", [&] {
        Options o;
        const auto count = [](const char* text, const char* option) {
            return static_cast<int>(bench::number(text, option, 1, 1000000));
        };
        const bench::Options common = bench::parse(
            argc, argv, "s7_bench [--reads N] [--connects N] [--rounds N] [--scale F] [--check]",
            [&](char** args, int& i) {
                const std::string arg = args[i];
                if (i + 1 >= argc)
                    return false;
                if (arg == "--reads")
                    o.reads = count(args[++i], "--reads");
                else if (arg == "--connects")
                    o.connects = count(args[++i], "--connects");
                else if (arg == "--rounds")
                    o.rounds = count(args[++i], "--rounds");
                else
                    return false;
                return true;
            });
        o.reads = common.scaled(o.reads);
        o.connects = common.scaled(o.connects);
        std::vector<uint8_t> merkers(64);
        for (size_t i = 0; i < merkers.size(); ++i)
            merkers[i] = static_cast<uint8_t>(i);
        support::PeerProcess server(kAddresses, {"--merkers", support::hex_content(merkers)});
        const CannedPeer bare({"bare", std::to_string(kReadSize)});
        const CannedPeer canned({"s7"});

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
                require(bench::pin_process(server.pid(), cpu) &&
                            bench::pin_process(bare.process->pid(), cpu) &&
                            bench::pin_process(canned.process->pid(), cpu),
                        "cannot pin the peers");
                time_ours(server.address(), o, f.ours_reads, f.ours_connects);
                time_snap7_client(server.address(), o, f.snap7_reads, f.snap7_connects);
                time_floor(bare, o, f.floor_reads);
                time_ours_canned(canned, o, f.canned_reads);
                time_list(server.address(), o, f.list_singly, f.list_jobs, f.granted);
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
            std::printf(
                "  list of %d reads: one by one %.1f us, Qb_ReadList %.1f us with %d jobs "
                "(%.2f)\n",
                kListReads, median(p.list_singly), median(p.list_jobs), p.granted,
                median(p.list_jobs) / median(p.list_singly));
        }
        return bench::verdict(met, common);
    });
}
