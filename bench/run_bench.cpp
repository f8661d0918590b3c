// Whole runs of pelorin, as a monitor starts them, beside the least such a run can take.
//
//   bench/run_bench.sh [OPTIONS]         builds in build-bench/, then runs the line below
//   build-bench/bin/run_bench [OPTIONS]  runs the pelorin beside it (as root: port 102)
//
//   --mode loopback|proxy|both  which network (both)     --scale F  more or fewer runs (1)
//   --diagnose      run_client through the proxy too     --pelorin PATH  time another build
//   --sim SCRIPT    the simulator script                 --check  exit 1 when a target is missed
//
// For scans of 1, 10, 100 and 1,000 merker words it starts pelorin in a temporary installation
// directory many times and takes the median wall time from spawn to exit. The bound of a run is
// the sum of medians of what it cannot do without: the start and exit of a program that does
// nothing (run_empty, built and linked like pelorin), one connect (TCP, ISO, S7 setup), one
// clock read and one 2-byte read round trip per variable, the last three timed through
// libQuabrel in this process. Both are measured on plain loopback and through run_proxy, which
// holds every request 5 ms as a controller across a plant network answers late; there the bound
// uses the times through the proxy. Targets: at most 1.2 x the bound on loopback, 1.05 x through
// the proxy, and a peak memory (max RSS, measured through run_launch) below 8 MiB.
//
// The benchmark and everything it starts run on one CPU. On loopback the simulator runs once on
// that CPU and once on another, so that the runs and the bound's round trips always cross the
// same way; through the proxy, the proxy and the simulator run on the other CPU.
//
// Beside each run stands run_client: the S7 work of the run alone, in a fresh process. What it
// takes above the bound, any program pays here (a fresh process's page faults and cold caches,
// and the tail of the round trips, of which a run pays the mean and the bound the median); what
// pelorin takes above run_client is its own.
//
// Last, the profile reader and the selection take profiles of 10,000 to 1,000,000 lines in
// memory; the time per line must not grow with the length (at most 1.5 x from the shortest to
// the longest).
//
// The machine is shared: every section prints the load average before and after. The simulator
// script is sim/plc_sim.js unless --sim names one.
//
// The parts: whole_run.cpp (the runs, the bound and the tables), profile_reader_bench.cpp, and
// tests/support for the simulator and the child processes.
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "peer_process.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "profile_reader_bench.hpp"
#include "whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench::require;

// The targets.
constexpr double kLoopbackLimit = 1.2;  // run / bound on plain loopback
constexpr double kProxyLimit = 1.05;    // run / bound through the delay proxy
constexpr long kMaxRssKiB = 8 * 1024;   // peak memory of a run, below

// What is measured: scans of 1, 10, 100 and 1,000 merker words, on a simulator of 4096 merker
// bytes (127.0.0.200 to .209 are this benchmark's), the proxy holding each request 5 ms.
constexpr peer::AddressRange kAddresses{200, 10};
constexpr int kMerkerBytes = 4096;
constexpr double kProxyDelayMs = 5;
// turns, run_empty runs, {variables: pelorin runs}, connects, clock reads, reads, memory runs
const bench::Plan kLoopbackPlan{60,   60, {{1, 60}, {10, 60}, {100, 30}, {1000, 15}}, 60, 300,
                                3000, 3};
const bench::Plan kProxyPlan{10, 20, {{1, 20}, {10, 20}, {100, 10}, {1000, 5}}, 20, 50, 200, 1};

struct Options {
    bool loopback = true;
    bool proxy = true;
    bool check = false;
    bool diagnose = false;
    double scale = 1;
    std::string sim;
    std::string pelorin;  // another build of the program, beside its own library
};

Options parse(int argc, char** argv) {
    Options o;
    const std::string usage =
        "usage: run_bench [--mode loopback|proxy|both] [--scale F] [--sim SCRIPT] [--pelorin PATH] "
        "[--diagnose] [--check]";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--check") {
            o.check = true;
        } else if (arg == "--mode" && has_value) {
            const std::string mode = argv[++i];
            require(mode == "loopback" || mode == "proxy" || mode == "both", usage);
            o.loopback = mode != "proxy";
            o.proxy = mode != "loopback";
        } else if (arg == "--scale" && has_value) {
            char* end = nullptr;
            o.scale = std::strtod(argv[++i], &end);
            require(*end == '\0' && o.scale > 0 && o.scale <= 100, "--scale needs 0 < F <= 100");
        } else if (arg == "--diagnose") {
            o.diagnose = true;
        } else if (arg == "--sim" && has_value) {
            o.sim = argv[++i];
        } else if (arg == "--pelorin" && has_value) {
            o.pelorin = argv[++i];
        } else {
            throw std::runtime_error(usage);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path temp;
    try {
        const Options o = parse(argc, argv);
        temp = bench::make_temp_dir("pelorin-bench");
        const bench::Paths paths = bench::prepare(bench::own_directory(), o.pelorin, temp);

        // Everything this benchmark starts runs on its CPU; the peers are placed apart.
        const std::vector<int> cpus = bench::allowed_cpus();
        require(!cpus.empty() && bench::pin(0, cpus[0]), "cannot pin the benchmark to a CPU");
        const std::vector<bench::Placement> placements = bench::placements(cpus);

        peer::PeerProcess sim(kAddresses, {"--merkers", "counter:" + std::to_string(kMerkerBytes)},
                              std::chrono::seconds(20),
                              o.sim.empty() ? std::string() : fs::absolute(o.sim).string());
        std::printf("pelorin whole-run benchmark: %s, simulator on %s, runs on CPU %d\n",
                    paths.pelorin.c_str(), sim.address().c_str(), cpus[0]);
        std::fflush(stdout);
        bool met = true;
        if (o.loopback) {
            for (const bench::Placement& p : placements) {
                require(bench::pin_process(sim.pid(), p.cpu), "cannot pin the simulator");
                met = bench::run_mode({"loopback", p.name, sim.address(), kLoopbackPlan,
                                       kLoopbackLimit, kMaxRssKiB, true, o.scale},
                                      paths) &&
                      met;
            }
        }
        if (o.proxy) {
            // A controller across a network does not share the sensor's CPU.
            const bench::Placement& apart = placements.back();
            require(bench::pin_process(sim.pid(), apart.cpu), "cannot pin the simulator");
            std::string endpoint;
            const auto proxy = peer::start_proxy({paths.proxy.string(), sim.address(), 0,
                                                  sim.address() + ":102", kProxyDelayMs, false},
                                                 endpoint);
            require(proxy != nullptr, "the delay proxy did not start");
            require(bench::pin_process(proxy->pid(), apart.cpu), "cannot pin the delay proxy");
            // The bare client costs as much time as pelorin: through the proxy only when asked.
            met = bench::run_mode({"proxy", apart.name, endpoint, kProxyPlan, kProxyLimit,
                                   kMaxRssKiB, o.diagnose, o.scale},
                                  paths) &&
                  met;
        }
        met = bench::time_profile_reader(o.scale) && met;
        sim.stop();
        fs::remove_all(temp);
        std::printf("\n%s\n", met ? "all targets met" : "a target was MISSED");
        return o.check && !met ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        if (!temp.empty()) {
            std::error_code ec;
            fs::remove_all(temp, ec);
        }
        return 2;
    }
}
