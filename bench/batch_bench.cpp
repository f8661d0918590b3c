// One scan of 10, 100 and 1,000 variables three ways, side by side in one run: pelorin reading
// one variable per request (SPS-Reads..: single), pelorin reading up to 20 per request
// (SPS-Reads..: batch), and nodeS7 (npm nodes7, in bench/nodes7) through its JavaScript API.
//
//   bench/batch_bench.sh [--scale F] [--check]   installs nodeS7, builds in build-bench/, runs
//   build-bench/bin/batch_bench [--scale F] [--sim SCRIPT] [--check]   (as root: port 102)
//
// All three read the same merker words, double words and bits, mostly contiguous with some gaps,
// from the simulator through run_proxy, which holds every request 5 ms and counts the requests
// of each connection (RFC 1006 packets: ISO connect, S7 setup, clock, reads) and the read jobs
// among them. Per kind and size it prints those counts and the median wall time: for pelorin
// from spawn to exit, as a monitor starts it; for nodeS7 from the start of its connect to the
// values in hand, Node's own start-up not counted. Beside it, the same scan through a proxy
// that delays nothing: what a scan costs apart from the delays.
//
// Targets: batch sends at most ceil(N/19) + 3 requests and takes at most 1.1 x its round-trip
// bound (process start + its requests x the delay); it sends no more read jobs than nodeS7 (the
// clock query aside, which nodeS7 does not make), is faster than nodeS7 at 100 and 1,000
// variables and within 1.2 x its time at 10. Single sends one read per variable, as before; its
// time targets are run_bench's. The machine is shared: the load average is printed.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "bench_support.hpp"
#include "peer_process.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench::require;
using bench::Samples;

// The targets.
constexpr int kItemsPerRequest = 19;       // batch: at most ceil(N/19) requests of reads ...
constexpr int kFixedRequests = 3;          // ... beside ISO connect, S7 setup and clock
constexpr double kBoundLimit = 1.1;        // batch time / its round-trip bound
constexpr double kNodeS7Limit = 1.0;       // batch time / nodeS7 time, below, from kLargeFrom
constexpr double kSmallNodeS7Limit = 1.2;  // ... and at most this below kLargeFrom variables
constexpr int kLargeFrom = 100;

// What is measured: the simulator has 4096 merker bytes (127.0.0.210 to .219 are this
// benchmark's); the proxy holds each request 5 ms.
constexpr peer::AddressRange kAddresses{210, 10};
constexpr int kMerkerBytes = 4096;
constexpr double kProxyDelayMs = 5;
// variables -> runs of each kind, and the runs of run_empty for the process start
const std::map<int, int> kRuns{{10, 20}, {100, 10}, {1000, 4}};
constexpr int kEmptyRuns = 20;

const char* const kKinds[] = {"single", "batch", "nodeS7"};

struct Options {
    bool check = false;
    double scale = 1;
    std::string sim;
};

Options parse(int argc, char** argv) {
    Options o;
    const std::string usage = "usage: batch_bench [--scale F] [--sim SCRIPT] [--check]";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            o.check = true;
        } else if (arg == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            o.scale = std::strtod(argv[++i], &end);
            require(*end == '\0' && o.scale > 0 && o.scale <= 100, "--scale needs 0 < F <= 100");
        } else if (arg == "--sim" && i + 1 < argc) {
            o.sim = argv[++i];
        } else {
            throw std::runtime_error(usage);
        }
    }
    return o;
}

// ---------------------------------------------------------------------------------------------
// The variables: words, double words and bits in turn, packed, with a gap after every 16th.

struct Variable {
    char size;  // 'W', 'D' or 'X'
    int byte;
    int bit;
};

std::vector<Variable> layout(int n) {
    std::vector<Variable> v;
    int at = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 16 == 0)
            at += 6;
        const char size = "WDXWD"[i % 5];
        v.push_back({size, at, i % 8});
        at += size == 'W' ? 2 : size == 'D' ? 4 : 1;
    }
    require(at <= kMerkerBytes, "the variables do not fit the simulator's merkers");
    return v;
}

// `route` tells the profiles for the two proxies apart.
std::string profile_name(const std::string& kind, int n, const std::string& route) {
    return "Bench-" + kind + "-" + std::to_string(n) + route + ".prf";
}

std::string request_area(const std::vector<Variable>& v) {
    return "Merkers,Strt=0,To=" + std::to_string(v.back().byte);
}

// Both profiles of a size for one proxy, and nodeS7's address list.
void write_inputs(const fs::path& install, const std::string& address, int n,
                  const std::string& route) {
    const std::vector<Variable> vars = layout(n);
    std::string lines;
    std::string nodes7;
    for (size_t i = 0; i < vars.size(); ++i) {
        const Variable& v = vars[i];
        const std::string at = std::to_string(v.byte);
        const std::string name = std::to_string(i);
        if (v.size == 'X') {
            lines += "* M" + at + "." + std::to_string(v.bit) + ": Bit " + name + "\r\n";
            nodes7 += "M" + at + "." + std::to_string(v.bit) + "\n";
        } else {
            lines += std::string("* M") + v.size + at + ": Level " + name + ";l;" +
                     (v.size == 'W' ? "Int" : "DInt") + "\r\n";
            nodes7 += std::string("M") + v.size + at + "\n";
        }
    }
    for (const std::string kind : {"single", "batch"}) {
        bench::write_file(install / profile_name(kind, n, route),
                          "IP-Addr....: " + address +
                              "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
                              "SPS-Reads..: " +
                              kind + "\r\nSPS-Profile: Bench\r\nDescription: Bench\r\n" + lines);
    }
    bench::write_file(install / ("nodes7-" + std::to_string(n) + ".txt"), nodes7);
}

// ---------------------------------------------------------------------------------------------
// The proxy's count of one connection: the line it prints as the connection closes.

struct Count {
    long requests = -1;
    long reads = -1;
};

// The line the proxy prints as a connection closes.
Count next_count(support::Process& proxy) {
    std::string line;
    require(proxy.read_line(support::Clock::now() + std::chrono::seconds(5), line) ==
                support::Process::Ready::kReady,
            "the proxy did not report a closed connection");
    Count c;
    require(
        std::sscanf(line.c_str(), "closed requests=%ld reads=%ld", &c.requests, &c.reads) == 2 &&
            c.requests >= 0,
        "the proxy's count is unreadable: " + line);
    return c;
}

// ---------------------------------------------------------------------------------------------
// One kind at one size: its times through each proxy, and its counts (the same in every run, or
// it is an error).

struct Figures {
    Samples times;
    Samples undelayed;
    Count count;
};

void record(Figures& f, Samples& times, double micros, const Count& c, const std::string& what) {
    require((f.times.empty() && f.undelayed.empty()) ||
                (c.requests == f.count.requests && c.reads == f.count.reads),
            what + ": the request count differs between runs");
    f.count = c;
    times.push_back(micros);
}

// run_proxy in front of the simulator, pinned beside it.
struct Proxy {
    Proxy(const bench::Paths& paths, const std::string& address, double delay_ms, int cpu) {
        process = peer::start_proxy(
            {paths.proxy.string(), address, 0, address + ":102", delay_ms, true}, endpoint);
        require(process != nullptr, "the delay proxy did not start");
        require(bench::pin_process(process->pid(), cpu), "cannot pin the delay proxy");
        port = endpoint.substr(endpoint.rfind(':') + 1);
    }

    std::unique_ptr<support::Process> process;
    std::string endpoint;  // ADDRESS:PORT
    std::string port;
};

double nodes7_scan(const fs::path& install, const std::string& host, const std::string& port,
                   int n) {
    support::Command command;
    command.argv = {"node", PELORIN_NODES7_DIR "/scan.js", host, port,
                    (install / ("nodes7-" + std::to_string(n) + ".txt")).string()};
    command.directory = PELORIN_NODES7_DIR;
    const support::RunResult r = support::run(command, std::chrono::seconds(60));
    const size_t at = r.out.find("scan us=");
    double micros = 0;
    int values = 0;
    require(r.status == 0 && at != std::string::npos &&
                std::sscanf(r.out.c_str() + at, "scan us=%lf values=%d", &micros, &values) == 2 &&
                values == n,
            "nodeS7's scan of " + std::to_string(n) + " variables failed (" +
                support::describe_status(r.status) + "):\n" + r.out + r.err);
    return micros;
}

void require_nodes7() {
    require(fs::is_directory(PELORIN_NODES7_DIR "/node_modules/nodes7"),
            "nodeS7 is not installed: run bench/install-nodes7.sh");
}

}  // namespace

int main(int argc, char** argv) {
    fs::path temp;
    try {
        const Options o = parse(argc, argv);
        require_nodes7();
        temp = bench::make_temp_dir("pelorin-batch");
        const bench::Paths paths = bench::prepare(bench::own_directory(), "", temp);

        // As run_bench through the proxy: the runs on one CPU, the controller's side on another.
        const std::vector<int> cpus = bench::allowed_cpus();
        require(!cpus.empty() && bench::pin(0, cpus[0]), "cannot pin the benchmark to a CPU");
        const bench::Placement apart = bench::placements(cpus).back();
        peer::PeerProcess sim(kAddresses, {"--merkers", "counter:" + std::to_string(kMerkerBytes)},
                              std::chrono::seconds(20),
                              o.sim.empty() ? std::string() : fs::absolute(o.sim).string());
        require(bench::pin_process(sim.pid(), apart.cpu), "cannot pin the simulator");
        // The same scans through a proxy that delays nothing tell the fixed costs from the delays.
        Proxy delayed(paths, sim.address(), kProxyDelayMs, apart.cpu);
        Proxy undelayed(paths, sim.address(), 0, apart.cpu);
        for (const auto& [n, runs] : kRuns) {
            write_inputs(paths.install, delayed.endpoint, n, "");
            write_inputs(paths.install, undelayed.endpoint, n, "-0");
        }

        std::printf(
            "pelorin single and batch beside nodeS7: %s, through run_proxy %s (%g ms per "
            "request) and %s (none), runs on CPU %d, %s\n",
            paths.pelorin.c_str(), delayed.endpoint.c_str(), kProxyDelayMs,
            undelayed.endpoint.c_str(), cpus[0], apart.name);
        std::fflush(stdout);
        // One scan of a kind through a proxy: its time, and the proxy's count.
        const auto scan = [&](const std::string& kind, int n, Proxy& proxy, Count& count) {
            double t = 0;
            if (kind == "nodeS7") {
                t = nodes7_scan(paths.install, sim.address(), proxy.port, n);
            } else {
                const std::vector<Variable> vars = layout(n);
                const std::string route = &proxy == &delayed ? "" : "-0";
                t = bench::run_timed(paths.pelorin,
                                     {profile_name(kind, n, route), request_area(vars)},
                                     paths.install, paths.output);
                bench::verify_document(paths.output, n);
            }
            count = next_count(*proxy.process);
            return t;
        };
        // Untimed: the first start of each pays for the page cache and Node's compile cache.
        Count ignored;
        for (const auto& [n, runs] : kRuns) {
            for (const char* kind : kKinds) {
                scan(kind, n, delayed, ignored);
                scan(kind, n, undelayed, ignored);
            }
        }

        const std::string load_before = bench::load_average();
        const auto started = bench::Clock::now();
        Samples empty;
        std::map<int, std::map<std::string, Figures>> figures;
        for (int i = 0; i < bench::scaled(kEmptyRuns, o.scale); ++i)
            empty.push_back(bench::run_timed(paths.empty, {}, paths.install, paths.output));
        for (const auto& [n, runs] : kRuns) {
            std::fprintf(stderr, "batch_bench: %d variables\n", n);
            for (int i = 0; i < bench::scaled(runs, o.scale); ++i) {
                // Each kind takes its turn at going first.
                for (int k = 0; k < 3; ++k) {
                    const std::string kind = kKinds[(i + k) % 3];
                    const std::string what = kind + " at " + std::to_string(n);
                    Figures& f = figures[n][kind];
                    Count count;
                    double t = scan(kind, n, delayed, count);
                    record(f, f.times, t, count, what);
                    t = scan(kind, n, undelayed, count);
                    record(f, f.undelayed, t, count, what + " without delay");
                }
            }
        }
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - started).count();
        const double start = bench::median(empty);

        std::printf(
            "\n%.1f s, load average %s -> %s; process start and exit (run_empty) %.3f ms\n\n",
            seconds, load_before.c_str(), bench::load_average().c_str(), start / 1000);
        std::printf("%9s %-7s %5s %9s %6s %10s %10s %7s %10s %s\n", "variables", "kind", "runs",
                    "requests", "reads", "wall ms", "bound ms", "ratio", "0-delay ms", "targets");
        bool met = true;
        for (auto& [n, kinds] : figures) {
            const Figures& single = kinds["single"];
            const Figures& batch = kinds["batch"];
            const Figures& nodes7 = kinds["nodeS7"];
            for (const char* kind : kKinds) {
                const Figures& f = kinds[kind];
                const double wall = bench::median(f.times);
                const std::string name = kind;
                // nodeS7's time starts at its connect; it pays no process start.
                const double bound = (name == "nodeS7" ? 0 : start) +
                                     static_cast<double>(f.count.requests) * kProxyDelayMs * 1000;
                std::string verdict;
                const auto judge = [&](bool ok, const std::string& what) {
                    verdict += (verdict.empty() ? "" : ", ") + what + (ok ? " met" : " MISSED");
                    met = met && ok;
                };
                if (name == "single") {
                    judge(single.count.reads == n && single.count.requests == n + kFixedRequests,
                          "one read per variable");
                } else if (name == "batch") {
                    const long most =
                        (n + kItemsPerRequest - 1) / kItemsPerRequest + kFixedRequests;
                    judge(batch.count.requests <= most, "requests <= " + std::to_string(most));
                    char text[64];
                    std::snprintf(text, sizeof text, "time <= %.1f x bound", kBoundLimit);
                    judge(wall <= kBoundLimit * bound, text);
                    judge(batch.count.reads <= nodes7.count.reads, "reads <= nodeS7's");
                    const double ratio = wall / bench::median(nodes7.times);
                    if (n >= kLargeFrom) {
                        std::snprintf(text, sizeof text, "faster than nodeS7 (%.2f x)", ratio);
                        judge(ratio < kNodeS7Limit, text);
                    } else {
                        std::snprintf(text, sizeof text, "<= %.1f x nodeS7 (%.2f x)",
                                      kSmallNodeS7Limit, ratio);
                        judge(ratio <= kSmallNodeS7Limit, text);
                    }
                }
                std::printf("%9d %-7s %5zu %9ld %6ld %10.3f %10.3f %7.3f %10.3f %s\n", n, kind,
                            f.times.size(), f.count.requests, f.count.reads, wall / 1000,
                            bound / 1000, wall / bound, bench::median(f.undelayed) / 1000,
                            verdict.c_str());
            }
        }
        std::printf(
            "(requests: RFC 1006 packets per scan as the proxy counted them, ISO connect "
            "and S7 setup included; reads: S7 read jobs among them. bound: process start "
            "for pelorin + requests x %g ms. 0-delay: the same scan through a proxy that "
            "delays nothing, the costs the bound leaves out: process start, TCP connect, the "
            "simulator's answers and the client's own work)\n",
            kProxyDelayMs);
        delayed.process->stop();
        undelayed.process->stop();
        sim.stop();
        fs::remove_all(temp);
        std::printf("\n%s\n", met ? "all targets met" : "a target was MISSED");
        return o.check && !met ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch_bench: %s\n", e.what());
        if (!temp.empty()) {
            std::error_code ec;
            fs::remove_all(temp, ec);
        }
        return 2;
    }
}
