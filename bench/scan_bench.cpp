// One scan of 1, 10, 100 and 1,000 merker variables four ways: pelorin reading one variable per
// request (SPS-Reads..: single), pelorin reading several per request (SPS-Reads..: batch), and
// nodeS7 (npm nodes7 in bench/nodes7, through its JavaScript API) in a fresh Node process and
// warm in one long-lived Node process that connects anew for each scan, all from the PLC
// simulator (node-snap7's server, which grants 8 parallel jobs) through run_proxy, which counts
// each connection's requests, round trips and the jobs granted, once holding every request 5 ms
// as a controller across a plant network answers late, and once passing it on at once.
//
//   bench/scan_bench.sh [OPTIONS]          installs nodeS7, builds in build-bench/, runs:
//   build-bench/bin/scan_bench [OPTIONS]   as root (the simulator listens on port 102)
//
//   --scale F     more or fewer runs (1)     --sizes LIST    some of 1,10,100,1000 (all)
//   --diagnose    also the loopback route (no proxy) and the bare client (run_client)
//   --state       pelorin's profiles ask for the CPU state too: one request more per scan
//   --sim SCRIPT  another simulator script   --pelorin PATH  another build of the program
//   --check       exit 1 when a target is missed
//
// pelorin is timed from spawn to exit, as a monitor starts it; nodeS7 from the start of its
// connect to the values in hand (Node's start-up is not counted). A request's round trip is one
// more than the highest among the requests answered before it left (the first one's is 1); a
// scan's is the highest (run_proxy counts them, ISO connect and S7 setup included). One bound
// for every scan: process start (run_empty, built like pelorin and timed in the same run; 0 for
// nodeS7) + the round trips x the delay. Peak memory: the largest of three runs through
// run_launch.
//
// Targets, through the 5 ms proxy, with the 8 jobs the simulator grants:
//   single   one read job per variable and N + 3 requests; at most 3 + ceil(N/8) round trips
//   batch    3 round trips, no more than nodeS7's, and no more read jobs than nodeS7; time less
//            the process start at most 1.1 x warm nodeS7's
//   both     time at most 1.15 x the bound; 8 jobs granted; peak memory below 8 MiB
// The machine is shared: the load average is printed before and after.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench.hpp"
#include "peer_process.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "variables.hpp"

namespace {

namespace fs = std::filesystem;
using bench::kMerkerBytes;
using bench::load_average;
using bench::request_area;
using bench::require;
using bench::Samples;
using bench::write_file;

// The targets.
constexpr double kTimeLimit = 1.15;    // single and batch: time / bound, at most
constexpr int kFixedRequests = 3;      // single: N reads beside ISO connect, S7 setup and clock
constexpr int kJobs = 8;               // granted by the simulator; single: at most ...
constexpr int kFixedRounds = 3;        // ... 3 + ceil(N/8) round trips
constexpr int kBatchRounds = 3;        // batch: at most, and no more than nodeS7's
constexpr double kWarmLimit = 1.1;     // batch: (time - process start) / warm nodeS7's, at most
constexpr long kMaxRssKiB = 8 * 1024;  // pelorin's peak memory, below

// What is measured: the simulator (127.0.0.200 to .209 are this benchmark's); variables ->
// runs of each kind on each route.
constexpr support::AddressRange kAddresses{200, 10};
constexpr double kDelayMs = 5;
const std::map<int, int> kRuns{{1, 20}, {10, 20}, {100, 10}, {1000, 5}};
constexpr int kMemoryRuns = 3;

const char* const kKinds[] = {"single", "batch", "nodeS7", "nodeS7 warm"};
constexpr int kKindCount = 4;

bool is_node(const std::string& kind) {
    return kind.compare(0, 6, "nodeS7") == 0;
}

struct Settings {
    bench::Options common;
    std::set<int> sizes;
    bool diagnose = false;
    bool state = false;  // SPS-State..: yes in pelorin's profiles
    std::string sim;
    std::string pelorin;
};

Settings parse(int argc, char** argv) {
    Settings s;
    s.common = bench::parse(
        argc, argv,
        "scan_bench [--scale F] [--sizes LIST] [--diagnose] [--state] [--sim SCRIPT] "
        "[--pelorin PATH] "
        "[--check]",
        [&](char** args, int& i) {
            const std::string arg = args[i];
            if (arg == "--diagnose") {
                s.diagnose = true;
                return true;
            }
            if (arg == "--state") {
                s.state = true;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            if (arg == "--sizes") {
                std::istringstream list(args[++i]);
                for (std::string n; std::getline(list, n, ',');) {
                    const int size = std::atoi(n.c_str());
                    require(kRuns.count(size) != 0, "--sizes takes some of 1,10,100,1000");
                    s.sizes.insert(size);
                }
            } else if (arg == "--sim") {
                s.sim = fs::absolute(args[++i]).string();
            } else if (arg == "--pelorin") {
                s.pelorin = fs::absolute(args[++i]).string();
            } else {
                return false;
            }
            return true;
        });
    if (s.sizes.empty()) {
        for (const auto& [n, runs] : kRuns)
            s.sizes.insert(n);
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Routes to the simulator: through a counting proxy, or (diagnosis) straight.

struct Route {
    std::string name;  // "5 ms", "0 ms", "loopback"
    double delay_ms;
    std::unique_ptr<support::Process> proxy;  // none on the loopback route
    std::string host;
    std::string port;

    std::string address() const { return host + ":" + port; }
};

std::unique_ptr<Route> proxied(const std::string& proxy_binary, const std::string& sim,
                               double delay_ms, int cpu) {
    auto route = std::make_unique<Route>();
    char name[32];
    std::snprintf(name, sizeof name, "%g ms", delay_ms);
    route->name = name;
    route->delay_ms = delay_ms;
    std::string endpoint;
    route->proxy =
        support::start_proxy({proxy_binary, sim, 0, sim + ":102", delay_ms, true}, endpoint);
    require(route->proxy != nullptr, "run_proxy did not start");
    require(bench::pin_process(route->proxy->pid(), cpu), "cannot pin run_proxy");
    route->host = endpoint.substr(0, endpoint.rfind(':'));
    route->port = endpoint.substr(endpoint.rfind(':') + 1);
    return route;
}

// What the proxy counted of one connection: the line it prints as the connection closes.
struct Count {
    long requests = -1;
    long reads = -1;
    long rounds = -1;
    long jobs = -1;
};

Count next_count(const Route& route) {
    if (!route.proxy)
        return {};
    std::string line;
    require(route.proxy->read_line(support::Clock::now() + std::chrono::seconds(5), line) ==
                support::Process::Ready::kReady,
            "run_proxy did not report a closed connection");
    Count c;
    require(std::sscanf(line.c_str(), "closed requests=%ld reads=%ld rounds=%ld jobs=%ld",
                        &c.requests, &c.reads, &c.rounds, &c.jobs) == 4 &&
                c.requests >= 0,
            "run_proxy's count is unreadable: " + line);
    return c;
}

// ---------------------------------------------------------------------------------------------
// The programs and the installation directory the runs start in.

struct Paths {
    fs::path pelorin, empty, client, proxy, install, output;
};

Paths prepare(const std::string& pelorin, const fs::path& temp) {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    Paths p{pelorin.empty() ? bin / "pelorin" : fs::path(pelorin),
            bin / "run_empty",
            bin / "run_client",
            bin / "run_proxy",
            temp / "install",
            temp / "output.txt"};
    for (const fs::path& f : {p.pelorin, p.empty, p.client, p.proxy, bin / "libQuabrel.so",
                              p.pelorin.parent_path() / "libQuabrel.so"})
        require(fs::is_regular_file(f), f.string() + " is missing: build it beside scan_bench");
    require(fs::is_directory(PELORIN_NODES7_DIR "/node_modules/nodes7"),
            "nodeS7 is not installed: run bench/install-nodes7.sh");
    fs::create_directory(p.install);
    write_file(p.install / "Pelorin.Kind", "prtg\n");
    return p;
}

std::string profile_name(const std::string& kind, int n, const Route& route) {
    return "Bench-" + kind + "-" + std::to_string(n) + "-" + route.port + ".prf";
}

std::string nodes7_list(const fs::path& install, int n) {
    return (install / ("nodes7-" + std::to_string(n) + ".txt")).string();
}

// Both profiles of a size for a route, and nodeS7's address list.
void write_inputs(const fs::path& install, const Route& route, int n, bool state) {
    const auto [lines, nodes7] = bench::variable_lines(n);
    const std::string address = route.address();
    for (const std::string kind : {"single", "batch"}) {
        write_file(install / profile_name(kind, n, route),
                   "IP-Addr....: " + address +
                       "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
                       "SPS-Reads..: " +
                       kind + "\r\nSPS-Profile: Bench\r\nDescription: Bench\r\n" +
                       (state ? "SPS-State..: yes\r\n" : "") + lines);
    }
    write_file(nodes7_list(install, n), nodes7);
}

// ---------------------------------------------------------------------------------------------
// One run of each kind.

support::Command in_install(const Paths& paths, const fs::path& program,
                            const std::vector<std::string>& args) {
    support::Command command;
    command.argv = {program.string()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.directory = paths.install.string();
    command.stdout_file = paths.output.string();
    return command;
}

// Microseconds from the spawn to the end of the wait, as a monitor starts a program.
double run_timed(const support::Command& command) {
    const auto t0 = bench::Clock::now();
    support::Process child(command);
    const int status = child.wait();
    const auto t1 = bench::Clock::now();
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0,
            command.argv[0] + " " + support::describe_status(status));
    return bench::micros(t1 - t0);
}

// A run that reports an error or leaves out a channel measures something else.
void verify_document(const Paths& paths, int n) {
    const std::string text = support::read_file(paths.output.string());
    const size_t want = static_cast<size_t>(n);
    // The variables' channels (the CPU state's, when asked for, stands before them).
    require(support::count_of(text, "<Result><Channel>M") == want &&
                text.find("<Error>") == std::string::npos &&
                text.find("<Text>(SPS) Bench: Values of Merkers") != std::string::npos,
            "pelorin's document for " + std::to_string(n) + " variables is not a full scan:\n" +
                text.substr(0, 2000));
}

std::vector<std::string> pelorin_args(const std::string& kind, int n, const Route& route) {
    return {profile_name(kind, n, route), request_area(n)};
}

// The time in nodeS7's line "scan us=MICROSECONDS values=N bad=0|1"; throws unless all N came.
double nodes7_time(const std::string& out, int n, const std::string& what) {
    const size_t at = out.find("scan us=");
    double micros = 0;
    int values = 0;
    int bad = 1;
    require(at != std::string::npos &&
                std::sscanf(out.c_str() + at, "scan us=%lf values=%d bad=%d", &micros, &values,
                            &bad) == 3 &&
                values == n && bad == 0,
            "nodeS7's scan of " + std::to_string(n) + " variables " + what + ":\n" + out);
    return micros;
}

double nodes7_scan(const Paths& paths, const Route& route, int n) {
    support::Command command;
    command.argv = {"node", PELORIN_NODES7_DIR "/scan.js", route.host, route.port,
                    nodes7_list(paths.install, n)};
    command.directory = PELORIN_NODES7_DIR;
    const support::RunResult r = support::run(command, std::chrono::seconds(60));
    require(r.status == 0, "nodeS7's scan of " + std::to_string(n) + " variables " +
                               support::describe_status(r.status) + ":\n" + r.out + r.err);
    return nodes7_time(r.out, n, "in a fresh process");
}

// nodeS7 in one Node process for the whole run, connecting for each scan: its code compiled and
// its modules loaded, as in a collector that runs on.
class WarmNodeS7 {
  public:
    WarmNodeS7() {
        support::Command command;
        command.argv = {"node", PELORIN_NODES7_DIR "/scan.js", "--loop"};
        command.directory = PELORIN_NODES7_DIR;
        command.pipe_stdin = true;
        command.pipe_stdout = true;
        process_ = std::make_unique<support::Process>(command);
    }

    double scan(const Paths& paths, const Route& route, int n) {
        require(process_->write_line("scan " + route.host + " " + route.port + " " +
                                     nodes7_list(paths.install, n)),
                "the warm nodeS7 process has gone");
        std::string line;
        require(process_->read_line(support::Clock::now() + std::chrono::seconds(60), line) ==
                    support::Process::Ready::kReady,
                "the warm nodeS7 process gave no scan");
        return nodes7_time(line, n, "in the warm process");
    }

    void stop() { process_->stop(); }

  private:
    std::unique_ptr<support::Process> process_;
};

// One scan of a kind on a route: its time, and the proxy's count.
double scan(const Paths& paths, WarmNodeS7& warm, const std::string& kind, int n,
            const Route& route, Count& count) {
    double t = 0;
    if (kind == "nodeS7") {
        t = nodes7_scan(paths, route, n);
    } else if (kind == "nodeS7 warm") {
        t = warm.scan(paths, route, n);
    } else {
        t = run_timed(in_install(paths, paths.pelorin, pelorin_args(kind, n, route)));
        verify_document(paths, n);
    }
    count = next_count(route);
    return t;
}

// The same figures in every run, or the runs measured different things. Not the round trips:
// a client held up longer than the delay may see answers of a later round before it sends.
void same_count(Count& kept, const Count& c, const std::string& what) {
    require(kept.requests < 0 ||
                (kept.requests == c.requests && kept.reads == c.reads && kept.jobs == c.jobs),
            what + ": the request count differs between runs");
    kept = c;
}

// ---------------------------------------------------------------------------------------------
// The figures of one kind at one size, and the table.

struct Figures {
    std::map<std::string, Samples> times;   // route -> scans
    std::map<std::string, Samples> client;  // route -> run_client beside single
    Count count;
    std::vector<long> rounds;  // through the 5 ms proxy, each scan's
    long max_rss_kib = 0;

    long median_rounds() const {
        std::vector<long> r = rounds;
        std::sort(r.begin(), r.end());
        return r.empty() ? -1 : r[r.size() / 2];
    }
    long max_rounds() const {
        return rounds.empty() ? -1 : *std::max_element(rounds.begin(), rounds.end());
    }
};

using Table = std::map<int, std::map<std::string, Figures>>;

// The verdicts of one row; `met` turns false on a miss. `start`: the process start.
std::string judge(const std::string& kind, int n, int fixed, Figures& f,
                  std::map<std::string, Figures>& kinds, double start, double ratio, bool& met) {
    std::string verdict;
    const auto check = [&](bool ok, const std::string& what) {
        verdict += (verdict.empty() ? "" : ", ") + what + (ok ? " met" : " MISSED");
        met = met && ok;
    };
    if (is_node(kind))
        return verdict;
    Figures& fresh = kinds["nodeS7"];
    Figures& warm = kinds["nodeS7 warm"];
    const long rounds = f.median_rounds();
    char text[80];
    if (kind == "single") {
        check(f.count.reads == n && f.count.requests == n + fixed, "one read each");
        const long most = kFixedRounds + (n + kJobs - 1) / kJobs;
        check(rounds <= most, "rounds <= " + std::to_string(most));
    } else {
        check(rounds <= kBatchRounds, "rounds <= " + std::to_string(kBatchRounds));
        check(rounds <= std::min(fresh.median_rounds(), warm.median_rounds()),
              "rounds <= nodeS7's");
        check(f.count.reads <= fresh.count.reads, "reads <= nodeS7's");
        const double vs =
            (bench::median(f.times["5 ms"]) - start) / bench::median(warm.times["5 ms"]);
        std::snprintf(text, sizeof text, "less start <= %.1f x warm nodeS7 (%.2f x)", kWarmLimit,
                      vs);
        check(vs <= kWarmLimit, text);
    }
    check(f.count.jobs == kJobs, std::to_string(kJobs) + " jobs");
    std::snprintf(text, sizeof text, "<= %.2f x bound", kTimeLimit);
    check(ratio <= kTimeLimit, text);
    check(f.max_rss_kib < kMaxRssKiB, "RSS");
    return verdict;
}

// `starts`: the process start's samples of each size.
bool print_table(Table& table, std::map<int, Samples>& starts, long empty_rss, int fixed) {
    std::printf("\n%9s %-11s %4s %8s %6s %6s %4s %8s %8s %6s %8s %6s %9s  %s\n", "variables",
                "kind", "runs", "requests", "reads", "rounds", "jobs", "0 ms", "5 ms", "start",
                "bound", "ratio", "max RSS", "targets");
    bool met = true;
    for (auto& [n, kinds] : table) {
        const double start = bench::median(starts[n]);
        for (const char* kind : kKinds) {
            Figures& f = kinds[kind];
            const double wall = bench::median(f.times["5 ms"]);
            const bool node = is_node(kind);
            const double row_start = node ? 0 : start;
            const double bound =
                row_start + static_cast<double>(f.median_rounds()) * kDelayMs * 1000;
            const std::string verdict =
                judge(kind, n, fixed, f, kinds, row_start, wall / bound, met);
            char rss[32] = "-";
            if (!node)
                std::snprintf(rss, sizeof rss, "%ld KiB", f.max_rss_kib);
            char rounds[32];
            std::snprintf(rounds, sizeof rounds, "%ld", f.median_rounds());
            if (f.max_rounds() != f.median_rounds())
                std::snprintf(rounds, sizeof rounds, "%ld/%ld", f.median_rounds(), f.max_rounds());
            std::printf("%9d %-11s %4zu %8ld %6ld %6s %4ld %8.3f %8.3f %6.3f %8.3f %6.3f %9s  %s\n",
                        n, kind, f.times["5 ms"].size(), f.count.requests, f.count.reads, rounds,
                        f.count.jobs, bench::median(f.times["0 ms"]) / 1000, wall / 1000,
                        row_start / 1000, bound / 1000, wall / bound, rss, verdict.c_str());
        }
    }
    std::printf(
        "(ms, medians. requests: RFC 1006 packets per scan as run_proxy counted them, ISO connect "
        "and S7 setup included; reads: S7 read jobs among them; rounds: round trips through the "
        "%g ms proxy, median/highest where they differ; jobs: granted in the S7 setup answer. "
        "start: process start (run_empty, timed beside the scans of that size; 0 for nodeS7, "
        "timed from its connect). bound: start + rounds x %g ms. 0 ms: the same scan through a "
        "proxy that delays nothing: what the bound leaves out. nodeS7: a fresh Node process per "
        "scan; nodeS7 warm: one Node process for the run, connecting per scan. max RSS: the "
        "largest of %d runs, below %ld KiB; run_empty: %ld KiB)\n",
        kDelayMs, kDelayMs, kMemoryRuns, kMaxRssKiB, empty_rss);
    return met;
}

void print_diagnosis(Table& table) {
    std::printf(
        "\ndiagnosis, ms, medians: loopback = no proxy; client = run_client, the S7 work of a "
        "single scan alone in a fresh process\n");
    std::printf("%9s %-11s %9s %12s %12s %12s %9s\n", "variables", "kind", "loopback",
                "client loop", "client 0 ms", "client 5 ms", "run/cli");
    for (auto& [n, kinds] : table) {
        for (const char* kind : kKinds) {
            Figures& f = kinds[kind];
            const bool single = std::string(kind) == "single";
            if (single) {
                std::printf("%9d %-11s %9.3f %12.3f %12.3f %12.3f %9.3f\n", n, kind,
                            bench::median(f.times["loopback"]) / 1000,
                            bench::median(f.client["loopback"]) / 1000,
                            bench::median(f.client["0 ms"]) / 1000,
                            bench::median(f.client["5 ms"]) / 1000,
                            bench::median(f.times["5 ms"]) / bench::median(f.client["5 ms"]));
            } else {
                std::printf("%9d %-11s %9.3f %12s %12s %12s %9s\n", n, kind,
                            bench::median(f.times["loopback"]) / 1000, "-", "-", "-", "-");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path temp;
    const int status = bench::guarded("scan_bench", [&] {
        const Settings s = parse(argc, argv);
        const bench::Options& o = s.common;
        temp = fs::temp_directory_path() / ("pelorin-scan-" + std::to_string(getpid()));
        fs::create_directory(temp);
        const Paths paths = prepare(s.pelorin, temp);

        // The runs on one CPU (their children inherit it), the controller's side on another.
        const std::vector<int> cpus = bench::allowed_cpus();
        require(!cpus.empty() && bench::pin(0, cpus[0]), "cannot pin the benchmark to a CPU");
        const bench::Placement apart = bench::placements(cpus).back();
        support::PeerProcess sim(kAddresses,
                                 {"--merkers", "counter:" + std::to_string(kMerkerBytes)},
                                 std::chrono::seconds(20), s.sim);
        require(bench::pin_process(sim.pid(), apart.cpu), "cannot pin the simulator");
        std::vector<std::unique_ptr<Route>> routes;
        routes.push_back(proxied(paths.proxy.string(), sim.address(), kDelayMs, apart.cpu));
        routes.push_back(proxied(paths.proxy.string(), sim.address(), 0, apart.cpu));
        if (s.diagnose)
            routes.push_back(
                std::make_unique<Route>(Route{"loopback", 0, nullptr, sim.address(), "102"}));
        for (const int n : s.sizes) {
            for (const auto& route : routes)
                write_inputs(paths.install, *route, n, s.state);
        }
        std::printf(
            "pelorin single and batch beside nodeS7 fresh and warm: %s; simulator %s, %s; runs on "
            "CPU %d\n",
            paths.pelorin.c_str(), sim.address().c_str(), apart.name, cpus[0]);
        std::printf(
            "targets through the %g ms proxy, bound = process start + round trips x %g ms:\n"
            "  single: one read job per variable (N + %d requests), round trips <= %d + "
            "ceil(N/%d)\n"
            "  batch:  round trips <= %d and <= nodeS7's, read jobs <= nodeS7's,\n"
            "          time - process start <= %.1f x warm nodeS7's\n"
            "  both:   time <= %.2f x bound, %d jobs granted, peak memory below %ld KiB\n",
            kDelayMs, kDelayMs, kFixedRequests, kFixedRounds, kJobs, kBatchRounds, kWarmLimit,
            kTimeLimit, kJobs, kMaxRssKiB);
        std::fflush(stdout);

        Table table;
        // Untimed: the first runs pay for the page cache and Node's compile cache, and measure
        // the peak memory (through the 0 ms proxy, as it is the quickest).
        const Route& quick = *routes[1];
        long empty_rss = 0;
        for (int i = 0; i < kMemoryRuns; ++i) {
            const support::PeakMemory empty =
                support::run_for_peak_memory(in_install(paths, paths.empty, {}));
            empty_rss = std::max(empty_rss, empty.max_rss_kib);
            for (const int n : s.sizes) {
                for (const std::string kind : {"single", "batch"}) {
                    const support::PeakMemory peak = support::run_for_peak_memory(
                        in_install(paths, paths.pelorin, pelorin_args(kind, n, quick)));
                    require(WIFEXITED(peak.status) && WEXITSTATUS(peak.status) == 0,
                            "pelorin " + support::describe_status(peak.status));
                    verify_document(paths, n);
                    Figures& f = table[n][kind];
                    f.max_rss_kib = std::max(f.max_rss_kib, peak.max_rss_kib);
                    same_count(f.count, next_count(quick), kind + " at " + std::to_string(n));
                }
            }
        }
        WarmNodeS7 warm;
        for (const int n : s.sizes) {
            for (const auto& route : routes) {
                for (const std::string kind : {"nodeS7", "nodeS7 warm"}) {
                    Count ignored;
                    scan(paths, warm, kind, n, *route, ignored);
                }
            }
        }

        const std::string load_before = load_average();
        const auto started = bench::Clock::now();
        std::map<int, Samples> starts;
        for (const int n : s.sizes) {
            std::fprintf(stderr, "scan_bench: %d variables\n", n);
            for (int i = 0; i < o.scaled(kRuns.at(n)); ++i) {
                starts[n].push_back(run_timed(in_install(paths, paths.empty, {})));
                // Each kind takes its turn at going first, on every route.
                for (int k = 0; k < kKindCount; ++k) {
                    const std::string kind = kKinds[(i + k) % kKindCount];
                    Figures& f = table[n][kind];
                    for (const auto& route : routes) {
                        const std::string what =
                            kind + " at " + std::to_string(n) + ", " + route->name;
                        Count count;
                        f.times[route->name].push_back(scan(paths, warm, kind, n, *route, count));
                        if (route->proxy)
                            same_count(f.count, count, what);
                        if (route->proxy && route->delay_ms == kDelayMs)
                            f.rounds.push_back(count.rounds);
                        if (s.diagnose && kind == "single") {
                            f.client[route->name].push_back(run_timed(in_install(
                                paths, paths.client, {route->address(), std::to_string(n)})));
                            next_count(*route);
                        }
                    }
                }
            }
        }
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - started).count();
        std::printf("\n%.1f s, load average %s -> %s\n", seconds, load_before.c_str(),
                    load_average().c_str());
        const bool met = print_table(table, starts, empty_rss, kFixedRequests + (s.state ? 1 : 0));
        if (s.diagnose)
            print_diagnosis(table);
        for (auto& route : routes) {
            if (route->proxy)
                route->proxy->stop();
        }
        warm.stop();
        sim.stop();
        return bench::verdict(met, o);
    });
    if (!temp.empty()) {
        std::error_code ec;
        fs::remove_all(temp, ec);
    }
    return status;
}
