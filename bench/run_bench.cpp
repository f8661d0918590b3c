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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/request.h"
#include "bench_stats.hpp"
#include "bench_support.hpp"
#include "core/context.h"
#include "placement.hpp"
#include "platform/line_reader.h"
#include "profile/profile.h"
#include "profile/selection.h"
#include "quabrel.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::error_text;
using bench::mean;
using bench::median;
using bench::micros;
using bench::require;
using bench::Samples;

constexpr int kFirstAddress = 200;  // 127.0.0.200 to .209 are this benchmark's
constexpr int kAddressCount = 10;
constexpr int kExitAddressInUse = 3;  // the simulator's status for a taken address
constexpr int kMerkerBytes = 4096;
constexpr int kReadSize = 2;  // every variable is a word, read on its own
constexpr double kProxyDelayMs = 5;
constexpr long kMaxRssKiB = 8 * 1024;
constexpr double kLinearLimit = 1.5;  // per-line time, longest profile / shortest
const std::vector<int> kSizes = {1, 10, 100, 1000};

struct Options {
    bool loopback = true;
    bool proxy = true;
    bool check = false;
    bool diagnose = false;
    double scale = 1;
    std::string sim;
    std::string pelorin;  // another build of the program, beside its own library
};

// How much one mode measures. Everything is spread evenly over the turns, and each turn takes a
// little of every kind, so that a neighbour's load on the shared machine falls on the bound and
// the runs alike.
struct Plan {
    int turns;
    int empty_runs;
    std::map<int, int> runs;  // variables -> timed runs of pelorin
    int connects;
    int clocks;
    int reads;
    int memory_runs;  // per size, untimed; the first also warms the page cache
};

const Plan kLoopbackPlan{60, 60, {{1, 60}, {10, 60}, {100, 30}, {1000, 15}}, 60, 300, 3000, 3};
const Plan kProxyPlan{10, 20, {{1, 20}, {10, 20}, {100, 10}, {1000, 5}}, 20, 50, 200, 1};

// How many of `total` fall on turn `turn` of `turns`.
int share(int total, int turn, int turns) {
    return (turn + 1) * total / turns - turn * total / turns;
}

double percentile(Samples s, double p) {
    if (s.empty())
        return 0;
    std::sort(s.begin(), s.end());
    return s[static_cast<size_t>(p * static_cast<double>(s.size() - 1))];
}

int scaled(int count, double scale) {
    return std::max(1, static_cast<int>(std::lround(count * scale)));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

fs::path own_directory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    require(!ec, "cannot find this program's directory");
    return self.parent_path();
}

// ---------------------------------------------------------------------------------------------
// Helper processes: the simulator and the proxy, each talking through a pipe pair.

class Helper {
  public:
    // Starts `argv` with pipes on its standard input and output; `node_path` goes into the
    // environment as NODE_PATH when not empty.
    Helper(const std::vector<std::string>& argv, const std::string& node_path = {}) {
        int in[2];
        int out[2];
        require(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            if (node_path.empty() || std::strncmp(*e, "NODE_PATH=", 10) != 0)
                env_text.emplace_back(*e);
        }
        if (!node_path.empty())
            env_text.push_back("NODE_PATH=" + node_path);
        std::vector<std::string> args = argv;
        const int rc = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr,
                                    pointers(args).data(), pointers(env_text).data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        stdin_fd_ = in[1];
        stdout_fd_ = out[0];
    }
    ~Helper() { stop(); }
    Helper(const Helper&) = delete;
    pid_t pid() const { return pid_; }
    Helper& operator=(const Helper&) = delete;

    // The first line it prints; empty when it ends or stays silent until the deadline.
    std::string first_line(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{stdout_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            text.append(chunk, static_cast<size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    // Closes its standard input, on which both helpers end, and waits; SIGKILL after 3 s.
    int stop() {
        if (pid_ < 0)
            return status_;
        close(stdin_fd_);
        close(stdout_fd_);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (waitpid(pid_, &status_, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                break;
            }
            usleep(2000);
        }
        pid_ = -1;
        return status_;
    }

  private:
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (std::string& t : texts)
            p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int status_ = 0;
};

// The simulator script: named, or sim/plc_sim.js of the source tree.
fs::path simulator_script(const Options& o) {
    if (!o.sim.empty())
        return fs::absolute(o.sim);
    const fs::path script = fs::path(PELORIN_SOURCE_DIR) / "sim" / "plc_sim.js";
    if (!fs::is_regular_file(script))
        throw std::runtime_error("no simulator script " + script.string() +
                                 "; name one with --sim");
    return script;
}

// node-snap7 beside the script, or in sim/ for a script named elsewhere.
std::string node_path(const fs::path& script) {
    return (script.parent_path() / "node_modules").string() + ":" +
           (fs::path(PELORIN_SOURCE_DIR) / "sim" / "node_modules").string();
}

struct Simulator {
    std::unique_ptr<Helper> process;
    std::string address;
};

Simulator start_simulator(const Options& o) {
    const fs::path script = simulator_script(o);
    const std::string merkers = "counter:" + std::to_string(kMerkerBytes);
    for (int i = 0; i < kAddressCount; ++i) {
        const std::string address = "127.0.0." + std::to_string(kFirstAddress + i);
        auto process =
            std::make_unique<Helper>(std::vector<std::string>{"node", script.string(), "--address",
                                                              address, "--merkers", merkers},
                                     node_path(script));
        const std::string line = process->first_line(std::chrono::seconds(20));
        if (line.rfind("ready ", 0) == 0)
            return {std::move(process), address};
        const int status = process->stop();
        if (WIFEXITED(status) && WEXITSTATUS(status) == kExitAddressInUse)
            continue;
        throw std::runtime_error("the simulator " + script.string() +
                                 " did not start (is node-snap7 installed? scripts/install-sim.sh;"
                                 " port 102 needs root)");
    }
    throw std::runtime_error("port 102 is taken on every address from 127.0.0.200 to .209");
}

// ---------------------------------------------------------------------------------------------
// Timed runs of a program, as a monitor starts it: in the installation directory, output into
// a file.

// Microseconds from the spawn to the end of the wait.
double run_timed(const fs::path& program, const std::vector<std::string>& args,
                 const fs::path& directory, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> text{program.string()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : text)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int status = 0;
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    pid_t waited = -1;
    if (rc == 0) {
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    const auto t1 = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    require(rc == 0, "cannot start " + program.string() + ": " + std::strerror(rc));
    require(waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
            program.string() + " failed (status " + std::to_string(status) + ")");
    return micros(t1 - t0);
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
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

// ---------------------------------------------------------------------------------------------
// The installation directory: one profile per mode and size, all words of the merkers.

std::string profile_name(const std::string& mode, int variables) {
    return "Bench-" + mode + "-" + std::to_string(variables) + ".prf";
}

std::string request_area(int variables) {
    return "Merkers,Strt=0,To=" + std::to_string((variables - 1) * kReadSize);
}

void write_profiles(const fs::path& install, const std::string& mode, const std::string& address) {
    for (const int n : kSizes) {
        std::string text = "IP-Addr....: " + address +
                           "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
                           "SPS-Profile: Bench\r\nDescription: Bench\r\n";
        for (int i = 0; i < n; ++i) {
            text += "* MW" + std::to_string(i * kReadSize) + ": Level " + std::to_string(i) +
                    ";l;Int\r\n";
        }
        write_file(install / profile_name(mode, n), text);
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
    S7Object client = Cli_Create();
    const auto t0 = Clock::now();
    const int code = Cli_ConnectTo(client, address.c_str(), 0, 2);
    t.connects.push_back(micros(Clock::now() - t0));
    require(code == 0, "Cli_ConnectTo " + address + ": " + error_text(code));
    for (int i = 0; i < clocks; ++i) {
        S7ClockRecord clock{};
        const auto c0 = Clock::now();
        const int rc = Cli_GetPlcDateTime(client, &clock);
        t.clocks.push_back(micros(Clock::now() - c0));
        require(rc == 0, "Cli_GetPlcDateTime: " + error_text(rc));
    }
    uint8_t data[kReadSize];
    for (int i = 0; i < reads; ++i) {
        const int start = (i % 1000) * kReadSize;  // the addresses the runs read
        const auto r0 = Clock::now();
        const int rc = Cli_MBRead(client, start, kReadSize, data);
        t.reads.push_back(micros(Clock::now() - r0));
        require(rc == 0, "Cli_MBRead: " + error_text(rc));
    }
    Cli_Disconnect(client);
    Cli_Destroy(&client);
}

// ---------------------------------------------------------------------------------------------
// One mode: all turns, then its table.

struct Paths {
    fs::path pelorin;
    fs::path client;
    fs::path empty;
    fs::path launch;
    fs::path proxy;
    fs::path install;
    fs::path output;
    fs::path rss;
};

// The peak memory of one run of `program`, started by run_launch.
long peak_memory(const Paths& paths, const fs::path& program,
                 const std::vector<std::string>& args) {
    std::vector<std::string> launch_args{paths.rss.string(), program.string()};
    launch_args.insert(launch_args.end(), args.begin(), args.end());
    run_timed(paths.launch, launch_args, paths.install, paths.output);
    return std::stol(read_file(paths.rss));
}

bool run_mode(const std::string& mode, const char* placement, const std::string& address,
              const Plan& plan, const Options& o, const Paths& paths) {
    write_profiles(paths.install, mode, address);
    Samples empty_runs;
    long empty_rss = 0;
    LibraryTimes library;
    std::map<int, Samples> runs;
    std::map<int, Samples> client_runs;
    std::map<int, long> rss;
    // The bare client costs as much time as pelorin; through the proxy only when asked for.
    const bool with_client = mode == "loopback" || o.diagnose;

    const auto pelorin_args = [&](int n) {
        return std::vector<std::string>{profile_name(mode, n), request_area(n)};
    };
    // Untimed: the first start of each program pays for the page cache.
    for (int i = 0; i < plan.memory_runs; ++i) {
        empty_rss = std::max(empty_rss, peak_memory(paths, paths.empty, {}));
        for (const int n : kSizes) {
            rss[n] = std::max(rss[n], peak_memory(paths, paths.pelorin, pelorin_args(n)));
            verify_document(paths.output, n);
        }
    }
    time_library(address, 1, 10, library);  // a first connection of this process, not counted
    library = {};

    const std::string load_before = load_average();
    const auto started = Clock::now();
    const int turns = scaled(plan.turns, o.scale);
    for (int turn = 0; turn < turns; ++turn) {
        if (turn % 10 == 0)
            std::fprintf(stderr, "run_bench: %s, turn %d of %d\n", mode.c_str(), turn + 1, turns);
        for (int i = 0; i < share(scaled(plan.empty_runs, o.scale), turn, turns); ++i)
            empty_runs.push_back(run_timed(paths.empty, {}, paths.install, paths.output));
        // The turn's clock reads and reads go on its first connection.
        int clocks = share(scaled(plan.clocks, o.scale), turn, turns);
        int reads = share(scaled(plan.reads, o.scale), turn, turns);
        for (int i = 0; i < share(scaled(plan.connects, o.scale), turn, turns); ++i) {
            time_library(address, clocks, reads, library);
            clocks = reads = 0;
        }
        for (const auto& [n, count] : plan.runs) {
            for (int i = 0; i < share(scaled(count, o.scale), turn, turns); ++i) {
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
    const double limit = mode == "proxy" ? 1.05 : 1.2;

    std::printf("\n== %s, %s: Snap7 server %s, %d turns, %.1f s, load average %s -> %s\n\n",
                mode == "proxy" ? "through the delay proxy (5 ms per request)" : "plain loopback",
                placement, address.c_str(), turns, seconds, load_before.c_str(),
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
        const bool memory_ok = rss[n] < kMaxRssKiB;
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
        plan.memory_runs, kMaxRssKiB, empty_rss);
    std::fflush(stdout);
    return met;
}

// ---------------------------------------------------------------------------------------------
// The profile reader and the selection on long profiles, in memory.

class NullEnvironment : public pelorin::Environment {
  public:
    std::string current_directory() override { return {}; }
    std::string base_path_file() override { return {}; }
    bool is_file(const std::string&) override { return false; }
    std::unique_ptr<pelorin::LineSource> open_lines(const std::string&) override { return nullptr; }
    std::unique_ptr<pelorin::TraceFile> create_trace_file(const std::string&) override {
        return nullptr;
    }
    void write_output(std::string_view) override {}
    pelorin::LocalTime local_time() override { return {}; }
    int64_t monotonic_ms() override { return 0; }
    void sleep_ms(int) override {}
    std::string program_directory() override { return {}; }
    const pelorin::S7Api* load_s7_library(const std::string&) override { return nullptr; }
};

// A profile of `lines` lines: the header, then variable lines of every area in turn (half of
// them merkers, in no order) and comments.
std::string long_profile(size_t lines) {
    std::string text =
        "IP-Addr....: 127.0.0.200\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
        "SPS-ConTyp.: PG\r\nSPS-Profile: Bench\r\nDescription: Bench\r\n";
    uint32_t state = 12345;
    char line[128];
    for (size_t i = 7; i < lines; ++i) {
        state = state * 1664525u + 1013904223u;  // any spread of addresses will do
        const unsigned address = (state >> 8) % 100000;
        const unsigned bit = (state >> 4) % 8;
        switch (i % 8) {
            case 0:
                std::snprintf(line, sizeof line, "* MW%u: Tank level %zu;l;Int", address, i);
                break;
            case 1:
                std::snprintf(line, sizeof line, "* MD%u: Energy %zu;kWh;Real", address, i);
                break;
            case 2:
                std::snprintf(line, sizeof line, "* DB5.DBW%u: Pressure %zu;bar", address, i);
                break;
            case 3:
                std::snprintf(line, sizeof line, "* E%u.%u: Door %zu", address, bit, i);
                break;
            case 4:
                std::snprintf(line, sizeof line, "* M%u.%u: Burner on %zu", address, bit, i);
                break;
            case 5:
                std::snprintf(line, sizeof line, "Pumps of the east wing, line %zu", i);
                break;
            case 6:
                std::snprintf(line, sizeof line, "* MB%u: Mode %zu;;Bcd", address, i);
                break;
            default:
                std::snprintf(line, sizeof line, "* A%u.%u: Valve %zu", address, bit, i);
                break;
        }
        text += line;
        text += "\r\n";
    }
    return text;
}

bool time_profile_reader(const Options& o) {
    struct Case {
        size_t lines;
        int reps;
    };
    const std::vector<Case> cases = {{10000, 60}, {100000, 8}, {1000000, 3}};
    std::printf(
        "\n== profile reader and selection (parse_request, begin_selection, "
        "take_profile_lines, end_selection)\n");
    std::printf(
        "request \"Bench.prf Merkers,Strt=0,To=99999\": half the lines are admitted, "
        "the first 1024 kept\n\n");
    std::printf("%9s %5s %11s %9s %9s\n", "lines", "reps", "median ms", "ns/line", "selected");
    NullEnvironment env;
    std::vector<double> per_line;
    for (const Case& c : cases) {
        const std::string text = long_profile(c.lines);
        Samples times;
        size_t selected = 0;
        for (int rep = 0; rep < scaled(c.reps, o.scale); ++rep) {
            pelorin::RunContext ctx(env);
            ctx.request_line = "Bench.prf Merkers,Strt=0,To=99999";
            pelorin::MemoryLineSource source(text);
            const auto t0 = Clock::now();
            require(pelorin::parse_request(ctx), "parse_request");
            pelorin::begin_selection(ctx);
            pelorin::take_profile_lines(ctx, source);
            pelorin::end_selection(ctx);
            times.push_back(micros(Clock::now() - t0));
            selected = static_cast<size_t>(
                std::find(ctx.selection.begin(), ctx.selection.end(), pelorin::kEndMarker) -
                ctx.selection.begin());
            require(ctx.plc_address == "127.0.0.200" && selected == pelorin::kSelectionCapacity,
                    "the profile reader did not take the long profile");
        }
        const double ms = median(times) / 1000;
        per_line.push_back(ms * 1e6 / static_cast<double>(c.lines));
        std::printf("%9zu %5zu %11.2f %9.1f %9zu\n", c.lines, times.size(), ms, per_line.back(),
                    selected);
    }
    const double growth = per_line.back() / per_line.front();
    const bool ok = growth <= kLinearLimit;
    std::printf("\nper-line time, %zu lines / %zu lines: %.2f (target <= %.2f: %s)\n",
                cases.back().lines, cases.front().lines, growth, kLinearLimit,
                ok ? "met" : "MISSED");
    return ok;
}

// ---------------------------------------------------------------------------------------------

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
        const fs::path bin = own_directory();
        Paths paths{o.pelorin.empty() ? bin / "pelorin" : fs::absolute(o.pelorin),
                    bin / "run_client",
                    bin / "run_empty",
                    bin / "run_launch",
                    bin / "run_proxy",
                    {},
                    {},
                    {}};
        for (const fs::path& p :
             {paths.pelorin, paths.client, paths.empty, paths.launch, paths.proxy,
              bin / "libQuabrel.so", paths.pelorin.parent_path() / "libQuabrel.so"})
            require(fs::is_regular_file(p), p.string() + " is missing: build it beside run_bench");

        std::string pattern = (fs::temp_directory_path() / "pelorin-bench-XXXXXX").string();
        require(mkdtemp(pattern.data()) != nullptr, "mkdtemp: " + std::string(strerror(errno)));
        temp = pattern;
        paths.install = temp / "install";
        paths.output = temp / "output.txt";
        paths.rss = temp / "rss.txt";
        fs::create_directory(paths.install);
        write_file(paths.install / "Pelorin.Kind", "prtg\n");

        // Everything this benchmark starts runs on its CPU; the peers are placed apart.
        const std::vector<int> cpus = bench::allowed_cpus();
        require(!cpus.empty() && bench::pin(0, cpus[0]), "cannot pin the benchmark to a CPU");
        const std::vector<bench::Placement> placements = bench::placements(cpus);

        Simulator sim = start_simulator(o);
        std::printf("pelorin whole-run benchmark: %s, simulator on %s, runs on CPU %d\n",
                    paths.pelorin.c_str(), sim.address.c_str(), cpus[0]);
        std::fflush(stdout);
        bool met = true;
        if (o.loopback) {
            for (const bench::Placement& p : placements) {
                require(bench::pin_process(sim.process->pid(), p.cpu), "cannot pin the simulator");
                met = run_mode("loopback", p.name, sim.address, kLoopbackPlan, o, paths) && met;
            }
        }
        if (o.proxy) {
            // A controller across a network does not share the sensor's CPU.
            const bench::Placement& apart = placements.back();
            require(bench::pin_process(sim.process->pid(), apart.cpu), "cannot pin the simulator");
            char delay[32];
            std::snprintf(delay, sizeof delay, "%g", kProxyDelayMs);
            Helper proxy({paths.proxy.string(), "--listen", sim.address, "--upstream",
                          sim.address + ":102", "--delay-ms", delay});
            const std::string line = proxy.first_line(std::chrono::seconds(5));
            require(line.rfind("ready ", 0) == 0, "the delay proxy did not start");
            require(bench::pin_process(proxy.pid(), apart.cpu), "cannot pin the delay proxy");
            met = run_mode("proxy", apart.name, line.substr(6), kProxyPlan, o, paths) && met;
        }
        met = time_profile_reader(o) && met;
        sim.process->stop();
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
