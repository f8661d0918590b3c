// Whole runs of pelorin, their bound and the table of one mode.
#include "whole_run.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "bench_support.hpp"
#include "library_times.hpp"
#include "process.hpp"
#include "test_files.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using pelorin::testing::count_of;
using pelorin::testing::read_file;

constexpr int kReadSize = 2;  // every variable is a word, read on its own

// How many of `total` fall on turn `turn` of `turns`.
int share(int total, int turn, int turns) {
    return (turn + 1) * total / turns - turn * total / turns;
}

}  // namespace

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    require(static_cast<bool>(out), "cannot write " + path.string());
}

// The one-minute load average: the machine is shared, and a busy neighbour shows in every figure.
std::string load_average() {
    const std::string text = read_file("/proc/loadavg");
    return text.substr(0, text.find(' '));
}

// ---------------------------------------------------------------------------------------------
// Timed runs of a program, as a monitor starts it: in the installation directory, output into
// a file.

// Microseconds from the spawn to the end of the wait.
double run_timed(const fs::path& program, const std::vector<std::string>& args,
                 const fs::path& directory, const fs::path& output) {
    support::Command command;
    command.argv = {program.string()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.directory = directory.string();
    command.stdout_file = output.string();
    const auto t0 = Clock::now();
    support::Process child(command);
    const int status = child.wait();
    const auto t1 = Clock::now();
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0,
            program.string() + " failed (status " + std::to_string(status) + ")");
    return micros(t1 - t0);
}

// A run that reports an error or leaves out a channel measures something else.
void verify_document(const fs::path& output, int variables) {
    const std::string text = read_file(output);
    const bool ok = count_of(text, "<Result>") == static_cast<size_t>(variables) &&
                    count_of(text, "<Value>") == static_cast<size_t>(variables) &&
                    text.find("<Error>") == std::string::npos &&
                    text.find("<Text>(SPS) Bench: Values of Merkers") != std::string::npos;
    require(ok, "pelorin's document for " + std::to_string(variables) +
                    " variables is not a full scan:\n" + text.substr(0, 2000));
}

namespace {

// ---------------------------------------------------------------------------------------------
// The installation directory: one profile per mode and size, all words of the merkers.

std::string profile_name(const std::string& mode, int variables) {
    return "Bench-" + mode + "-" + std::to_string(variables) + ".prf";
}

std::string request_area(int variables) {
    return "Merkers,Strt=0,To=" + std::to_string((variables - 1) * kReadSize);
}

void write_profiles(const fs::path& install, const Mode& mode) {
    for (const auto& size : mode.plan.runs) {
        const int n = size.first;
        std::string text = "IP-Addr....: " + mode.address +
                           "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
                           "SPS-Profile: Bench\r\nDescription: Bench\r\n";
        for (int i = 0; i < n; ++i) {
            text += "* MW" + std::to_string(i * kReadSize) + ": Level " + std::to_string(i) +
                    ";l;Int\r\n";
        }
        write_file(install / profile_name(mode.name, n), text);
    }
}

// ---------------------------------------------------------------------------------------------
// The library's own times: connect, clock read, 2-byte read.

struct LibraryTimes {
    Samples connects;
    Samples clocks;
    Samples reads;
};

// One connect, then `clocks` clock reads and `reads` reads on that connection.
void time_library(const std::string& address, int clocks, int reads, LibraryTimes& t) {
    TimedClient client;
    t.connects.push_back(client.connect(address));
    for (int i = 0; i < clocks; ++i)
        t.clocks.push_back(client.clock_read());
    for (int i = 0; i < reads; ++i) {
        const int start = (i % 1000) * kReadSize;  // the addresses the runs read
        t.reads.push_back(client.read_merkers(start, kReadSize));
    }
}

// The peak memory of one run of `program`, started by run_launch.
long peak_memory(const Paths& paths, const fs::path& program,
                 const std::vector<std::string>& args) {
    std::vector<std::string> launch_args{paths.rss.string(), program.string()};
    launch_args.insert(launch_args.end(), args.begin(), args.end());
    run_timed(paths.launch, launch_args, paths.install, paths.output);
    return std::stol(read_file(paths.rss));
}

}  // namespace

fs::path own_directory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    require(!ec, "cannot find this program's directory");
    return self.parent_path();
}

fs::path make_temp_dir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp: " + std::string(strerror(errno)));
    return pattern;
}

Paths prepare(const fs::path& bin, const std::string& pelorin, const fs::path& temp) {
    Paths paths{pelorin.empty() ? bin / "pelorin" : fs::absolute(pelorin),
                bin / "run_client",
                bin / "run_empty",
                bin / "run_launch",
                bin / "run_proxy",
                temp / "install",
                temp / "output.txt",
                temp / "rss.txt"};
    for (const fs::path& p : {paths.pelorin, paths.client, paths.empty, paths.launch, paths.proxy,
                              bin / "libQuabrel.so", paths.pelorin.parent_path() / "libQuabrel.so"})
        require(fs::is_regular_file(p), p.string() + " is missing: build it beside run_bench");
    fs::create_directory(paths.install);
    write_file(paths.install / "Pelorin.Kind", "prtg\n");
    return paths;
}

// ---------------------------------------------------------------------------------------------
// One mode: all turns, then its table.

bool run_mode(const Mode& mode, const Paths& paths) {
    const Plan& plan = mode.plan;
    const std::string& address = mode.address;
    const double limit = mode.limit;
    write_profiles(paths.install, mode);
    Samples empty_runs;
    long empty_rss = 0;
    LibraryTimes library;
    std::map<int, Samples> runs;
    std::map<int, Samples> client_runs;
    std::map<int, long> rss;
    const bool with_client = mode.with_client;

    const auto pelorin_args = [&](int n) {
        return std::vector<std::string>{profile_name(mode.name, n), request_area(n)};
    };
    // Untimed: the first start of each program pays for the page cache.
    for (int i = 0; i < plan.memory_runs; ++i) {
        empty_rss = std::max(empty_rss, peak_memory(paths, paths.empty, {}));
        for (const auto& [n, count] : plan.runs) {
            rss[n] = std::max(rss[n], peak_memory(paths, paths.pelorin, pelorin_args(n)));
            verify_document(paths.output, n);
        }
    }
    time_library(address, 1, 10, library);  // a first connection of this process, not counted
    library = {};

    const std::string load_before = load_average();
    const auto started = Clock::now();
    const int turns = scaled(plan.turns, mode.scale);
    for (int turn = 0; turn < turns; ++turn) {
        if (turn % 10 == 0)
            std::fprintf(stderr, "run_bench: %s, turn %d of %d\n", mode.name.c_str(), turn + 1,
                         turns);
        for (int i = 0; i < share(scaled(plan.empty_runs, mode.scale), turn, turns); ++i)
            empty_runs.push_back(run_timed(paths.empty, {}, paths.install, paths.output));
        // The turn's clock reads and reads go on its first connection.
        int clocks = share(scaled(plan.clocks, mode.scale), turn, turns);
        int reads = share(scaled(plan.reads, mode.scale), turn, turns);
        for (int i = 0; i < share(scaled(plan.connects, mode.scale), turn, turns); ++i) {
            time_library(address, clocks, reads, library);
            clocks = reads = 0;
        }
        for (const auto& [n, count] : plan.runs) {
            for (int i = 0; i < share(scaled(count, mode.scale), turn, turns); ++i) {
                // Taking turns at going first, as the previous run's connection winds down in
                // the simulator while the next one starts.
                const auto run_client = [&] {
                    client_runs[n].push_back(run_timed(paths.client, {address, std::to_string(n)},
                                                       paths.install, paths.output));
                };
                if (with_client && turn % 2 == 1)
                    run_client();
                runs[n].push_back(
                    run_timed(paths.pelorin, pelorin_args(n), paths.install, paths.output));
                verify_document(paths.output, n);
                if (with_client && turn % 2 == 0)
                    run_client();
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    const double start = median(empty_runs);
    const double connect = median(library.connects);
    const double clock = median(library.clocks);
    const double read = median(library.reads);

    std::printf(
        "\n== %s, %s: Snap7 server %s, %d turns, %.1f s, load average %s -> %s\n\n",
        mode.name == "proxy" ? "through the delay proxy (5 ms per request)" : "plain loopback",
        mode.placement, address.c_str(), turns, seconds, load_before.c_str(),
        load_average().c_str());
    // The bound takes medians; the mean and the 90th percentile show how long the tail is, which
    // a run of many reads pays in full.
    std::printf("%-38s %10s %9s %9s %8s\n", "parts of the bound, us", "median", "mean", "p90",
                "samples");
    const auto part = [](const char* what, const Samples& s) {
        std::printf("%-38s %10.1f %9.1f %9.1f %8zu\n", what, median(s), mean(s), percentile(s, 0.9),
                    s.size());
    };
    part("process start and exit (run_empty)", empty_runs);
    part("connect (TCP, ISO, S7 setup)", library.connects);
    part("clock read (Cli_GetPlcDateTime)", library.clocks);
    part("2-byte read round trip (Cli_MBRead)", library.reads);
    std::printf("\n");
    std::printf("%9s %5s %10s %10s %7s %7s %12s %10s %8s %9s\n", "variables", "runs", "run ms",
                "bound ms", "ratio", "target", "", "client ms", "run/cli", "max RSS");
    bool met = true;
    for (const auto& [n, samples] : runs) {
        const double wall = median(samples);
        const double bound = start + connect + clock + n * read;
        const double ratio = wall / bound;
        const bool time_ok = ratio <= limit;
        const bool memory_ok = rss[n] < mode.max_rss_kib;
        met = met && time_ok && memory_ok;
        std::printf(
            "%9d %5zu %10.3f %10.3f %7.3f %7.2f %-12s", n, samples.size(), wall / 1000,
            bound / 1000, ratio, limit,
            time_ok ? (memory_ok ? "met" : "MISSED: RSS") : (memory_ok ? "MISSED" : "MISSED, RSS"));
        if (client_runs.count(n) != 0) {
            const double client = median(client_runs[n]);
            std::printf(" %10.3f %8.3f", client / 1000, wall / client);
        } else {
            std::printf(" %10s %8s", "-", "-");
        }
        std::printf(" %5ld KiB\n", rss[n]);
    }
    std::printf("(client: run_client, the S7 work of the run alone in a fresh process)\n");
    std::printf(
        "(max RSS: the largest of %d runs per size, target below %ld KiB; run_empty: %ld "
        "KiB)\n",
        plan.memory_runs, mode.max_rss_kib, empty_rss);
    std::fflush(stdout);
    return met;
}

}  // namespace bench
