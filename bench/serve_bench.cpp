// The server (`pelorin --serve`) over HTTP with one kept-alive client connection, against the PLC
// simulator (node-snap7's server, which grants 8 parallel jobs):
//
//   kept     scans of 10, 100 and 1,000 merker variables (bench/variables.hpp; SPS-Reads..:
//            batch) on the controller's kept connection through run_proxy holding every request 5
//            ms, beside nodeS7 (npm nodes7 in bench/nodes7, through its JavaScript API) keeping its
//            own connection open and reading the same variables in a loop in one Node process.
//            run_proxy counts the requests and round trips of each scan (a request's round trip is
//            one more than the highest among the requests answered before it left; the scan's is
//            the highest).
//   loopback a scan of 10 variables straight from the simulator, warm through the server and by the
//            one-shot program's whole run (spawn to exit).
//   load     64 HTTP clients, each with its connection kept alive, scanning 10 controllers (10
//            proxies that delay nothing in front of the simulator) for 60 s; each proxy counts
//            the connections open at once.
//
//   bench/serve_bench.sh [OPTIONS]          installs nodeS7, builds in build-bench/, runs:
//   build-bench/bin/serve_bench [OPTIONS]   as root (the simulator listens on port 102)
//
//   --scale F      more or fewer runs (1)      --sizes LIST   some of 10,100,1000 (all)
//   --duration S   the load's seconds (60)     --pelorin PATH another build of the program
//   --sim SCRIPT   another simulator script    --check        exit 1 when a target is missed
//
// The server's scans are timed by the client from the request to the whole answer, the HTTP
// exchange included; nodeS7's from its read to the values in hand.
//
// Targets:
//   kept      1 round trip per scan, no more than nodeS7's; time at most 1.15 x (round trips x
//             5 ms) + 1 ms, and at most 1.1 x nodeS7's
//   loopback  the warm scan at least 5 x faster than the one-shot run
//   load      no scan fails; no controller sees more than one connection at once; the server's
//             resident memory after the run within 2 MiB of that after the first 1,000 scans
// The machine is shared: the load average is printed before and after.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "peer_process.hpp"
#include "placement.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "variables.hpp"

namespace {

namespace fs = std::filesystem;
using bench::load_average;
using bench::require;
using bench::Samples;
using bench::write_file;

// The targets.
constexpr long kKeptRounds = 1;          // kept: round trips per scan, at most
constexpr double kTimeLimit = 1.15;      // kept: time / (round trips x delay) + kSlackUs, at most
constexpr double kSlackUs = 1000;        // ... for the HTTP exchange and the document
constexpr double kNodeS7Limit = 1.1;     // kept: time / nodeS7's, at most
constexpr double kLoopbackFactor = 5;    // loopback: one-shot run / warm scan, at least
constexpr long kRssSlackKiB = 2 * 1024;  // load: RSS growth after the first kRssAfter scans
constexpr long kRssAfter = 1000;

// What is measured (127.0.0.210 to .219 are this benchmark's).
constexpr support::AddressRange kAddresses{210, 10};
constexpr double kDelayMs = 5;
const std::map<int, int> kRuns{{10, 30}, {100, 20}, {1000, 10}};
constexpr int kLoopbackVariables = 10;
constexpr int kLoopbackRuns = 20;
constexpr int kControllers = 10;
constexpr int kClients = 64;
constexpr int kLoadVariables = 10;

struct Settings {
    bench::Options common;
    std::set<int> sizes;
    double duration_s = 60;
    std::string sim;
    std::string pelorin;
};

Settings parse(int argc, char** argv) {
    Settings s;
    s.common = bench::parse(
        argc, argv,
        "serve_bench [--scale F] [--sizes LIST] [--duration S] [--sim SCRIPT] [--pelorin PATH] "
        "[--check]",
        [&](char** args, int& i) {
            const std::string arg = args[i];
            if (i + 1 >= argc)
                return false;
            if (arg == "--sizes") {
                std::istringstream list(args[++i]);
                for (std::string n; std::getline(list, n, ',');) {
                    const int size = std::atoi(n.c_str());
                    require(kRuns.count(size) != 0, "--sizes takes some of 10,100,1000");
                    s.sizes.insert(size);
                }
            } else if (arg == "--duration") {
                s.duration_s = bench::number(args[++i], "--duration", 1, 3600);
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
// The inputs: N variables (variables.hpp) as a profile and as nodeS7's list.

struct Inputs {
    std::string profile;  // file name in the installation directory
    std::string request;
    std::string nodes7;  // nodeS7's address list
    int variables;
};

// Every scan reads the controller: with the default spacing, scans within a second of each other
// would share one answer and measure no read at all.
Inputs write_inputs(const fs::path& install, const std::string& name, const std::string& address,
                    int n) {
    const auto [lines, nodes7] = bench::variable_lines(n);
    Inputs in{name + ".prf", bench::request_area(n), (install / (name + ".nodes7")).string(), n};
    write_file(install / in.profile,
               "IP-Addr....: " + address +
                   "\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
                   "SPS-Reads..: batch\r\nSPS-Spacing: 0\r\nSPS-Profile: Bench\r\n"
                   "Description: Bench\r\n" +
                   lines);
    write_file(in.nodes7, nodes7);
    return in;
}

// A document that reports an error or leaves out a channel measures something else.
bool whole_document(const std::string& text, int n) {
    return support::count_of(text, "<Result><Channel>M") == static_cast<size_t>(n) &&
           text.find("<Error>") == std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// The proxies and what they counted.

std::unique_ptr<support::Process> proxy(const fs::path& binary, const std::string& sim,
                                        double delay_ms, int cpu, std::string& endpoint) {
    auto p =
        support::start_proxy({binary.string(), sim, 0, sim + ":102", delay_ms, false}, endpoint);
    require(p != nullptr, "run_proxy did not start");
    require(bench::pin_process(p->pid(), cpu), "cannot pin run_proxy");
    return p;
}

struct Window {
    long requests = -1;
    long reads = -1;
    long rounds = -1;
    long connects = -1;
    long most = -1;
};

// What the proxy saw since the last call.
Window window(support::Process& proxy) {
    require(proxy.write_line("window"), "run_proxy has gone");
    std::string line;
    require(proxy.read_line(support::Clock::now() + std::chrono::seconds(5), line) ==
                support::Process::Ready::kReady,
            "run_proxy gave no window");
    Window w;
    require(
        std::sscanf(line.c_str(), "window requests=%ld reads=%ld rounds=%ld connects=%ld most=%ld",
                    &w.requests, &w.reads, &w.rounds, &w.connects, &w.most) == 5,
        "run_proxy's window is unreadable: " + line);
    return w;
}

std::string host_of(const std::string& endpoint) {
    return endpoint.substr(0, endpoint.rfind(':'));
}
std::string port_of(const std::string& endpoint) {
    return endpoint.substr(endpoint.rfind(':') + 1);
}

// ---------------------------------------------------------------------------------------------
// The server and its clients.

// A port nobody listens on now, its socket closed again.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    require(ok, "no free port on 127.0.0.1");
    return ntohs(at.sin_port);
}

class Server {
  public:
    Server(const fs::path& pelorin, const fs::path& install, const fs::path& log) {
        for (int tries = 0; tries < 5 && !process_; ++tries) {
            port_ = free_port();
            support::Command command;
            command.argv = {"/bin/sh",
                            "-c",
                            "exec \"$0\" \"$@\" 2>\"$LOG\"",
                            pelorin.string(),
                            "--dir",
                            install.string(),
                            "--serve",
                            "127.0.0.1:" + std::to_string(port_)};
            command.env = {"LOG=" + log.string()};
            process_ = std::make_unique<support::Process>(command);
            const auto deadline = bench::Clock::now() + std::chrono::seconds(10);
            bool ready = false;
            while (!ready && bench::Clock::now() < deadline) {
                httplib::Client c("127.0.0.1", port_);
                c.set_connection_timeout(1);
                const auto res = c.Get("/-/ready");
                ready = res && res->status == 200;
                if (!ready)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!ready)
                process_.reset();
        }
        require(process_ != nullptr,
                "the server did not come up:\n" + support::read_file(log.string()));
    }

    ~Server() { stop(); }

    int port() const { return port_; }

    long rss_kib() const {
        std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atol(line.c_str() + 6);
        }
        return -1;
    }

    void stop() {
        if (process_ && !stopped_) {
            ::kill(process_->pid(), SIGTERM);
            process_->wait();
            stopped_ = true;
        }
    }

  private:
    std::unique_ptr<support::Process> process_;
    int port_ = 0;
    bool stopped_ = false;
};

std::string scan_target(const Inputs& in) {
    return "/scan?profile=" + httplib::detail::encode_query_param(in.profile) +
           "&request=" + httplib::detail::encode_query_param(in.request);
}

// A client with its connection kept alive, as a scraper keeps it.
class Client {
  public:
    explicit Client(int port) : client_("127.0.0.1", port) {
        client_.set_keep_alive(true);
        client_.set_tcp_nodelay(true);
        client_.set_connection_timeout(5);
        client_.set_read_timeout(60);
    }

    // Microseconds from the request to the whole answer; false when it is no whole scan, and
    // then what came in `answer`.
    bool scan(const Inputs& in, double& micros, std::string* answer = nullptr) {
        const auto t0 = bench::Clock::now();
        const auto res = client_.Get(scan_target(in).c_str());
        micros = bench::micros(bench::Clock::now() - t0);
        const bool whole = res && res->status == 200 && whole_document(res->body, in.variables);
        if (!whole && answer != nullptr) {
            *answer = res ? std::to_string(res->status) + "\n" + res->body.substr(0, 2000)
                          : "no answer: " + httplib::to_string(res.error());
        }
        return whole;
    }

  private:
    httplib::Client client_;
};

// A scan that must be whole: its time; throws with what came otherwise.
double must_scan(Client& client, const Inputs& in) {
    double t = 0;
    std::string answer;
    const bool whole = client.scan(in, t, &answer);
    require(whole, "the server's scan of " + in.profile + " is not whole: " + answer);
    return t;
}

// nodeS7 with its connection kept open, reading the same variables for each "read".
class KeptNodeS7 {
  public:
    KeptNodeS7(const std::string& endpoint, const Inputs& in) : in_(in) {
        support::Command command;
        command.argv = {
            "node",   PELORIN_NODES7_DIR "/scan.js", "--kept", host_of(endpoint), port_of(endpoint),
            in.nodes7};
        command.directory = PELORIN_NODES7_DIR;
        command.pipe_stdin = true;
        command.pipe_stdout = true;
        process_ = std::make_unique<support::Process>(command);
        std::string line;
        require(process_->read_line(support::Clock::now() + std::chrono::seconds(20), line) ==
                        support::Process::Ready::kReady &&
                    line == "ready",
                "nodeS7 did not connect: " + line);
    }

    ~KeptNodeS7() { process_->stop(); }

    double read() {
        require(process_->write_line("read"), "nodeS7 has gone");
        std::string line;
        require(process_->read_line(support::Clock::now() + std::chrono::seconds(60), line) ==
                    support::Process::Ready::kReady,
                "nodeS7 gave no read");
        double micros = 0;
        int values = 0;
        int bad = 1;
        require(std::sscanf(line.c_str(), "scan us=%lf values=%d bad=%d", &micros, &values, &bad) ==
                        3 &&
                    values == in_.variables && bad == 0,
                "nodeS7's read of " + std::to_string(in_.variables) + " variables: " + line);
        return micros;
    }

  private:
    Inputs in_;
    std::unique_ptr<support::Process> process_;
};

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

long median_of(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// ---------------------------------------------------------------------------------------------
// The three parts; each prints its table and tells whether its targets were met.

std::string verdicts(const std::vector<std::pair<bool, std::string>>& checks, bool& met) {
    std::string text;
    for (const auto& [ok, what] : checks) {
        text += (text.empty() ? "" : ", ") + what + (ok ? " met" : " MISSED");
        met = met && ok;
    }
    return text;
}

bool kept_part(const Settings& s, const fs::path& install, int port, support::Process& delayed,
               const std::string& endpoint) {
    struct Row {
        Samples serve, node;
        std::vector<long> serve_rounds, node_rounds, serve_requests, node_requests;
        long serve_connects = 0;
    };
    std::map<int, Row> rows;
    Client client(port);
    for (const int n : s.sizes) {
        std::fprintf(stderr, "serve_bench: kept, %d variables\n", n);
        const Inputs in = write_inputs(install, "Kept-" + std::to_string(n), endpoint, n);
        KeptNodeS7 node(endpoint, in);
        Row& row = rows[n];
        // Untimed: the server's first scan of a profile opens the connection and reads the
        // profile; nodeS7's first read compiles its code.
        for (int i = 0; i < 3; ++i) {
            must_scan(client, in);
            node.read();
        }
        window(delayed);
        for (int i = 0; i < s.common.scaled(kRuns.at(n)); ++i) {
            // Each takes its turn at going first.
            for (int k = 0; k < 2; ++k) {
                if ((i + k) % 2 == 0) {
                    row.serve.push_back(must_scan(client, in));
                    const Window w = window(delayed);
                    row.serve_rounds.push_back(w.rounds);
                    row.serve_requests.push_back(w.requests);
                    row.serve_connects += w.connects;
                } else {
                    row.node.push_back(node.read());
                    const Window w = window(delayed);
                    row.node_rounds.push_back(w.rounds);
                    row.node_requests.push_back(w.requests);
                }
            }
        }
    }
    std::printf("\nkept connection through the %g ms proxy (ms, medians; rounds median/highest)\n",
                kDelayMs);
    std::printf("%6s %4s %8s %6s %8s %8s %6s | %8s %6s %8s %6s  %s\n", "vars", "runs", "requests",
                "rounds", "serve", "bound", "ratio", "requests", "rounds", "nodeS7", "vs",
                "targets");
    bool met = true;
    for (auto& [n, row] : rows) {
        const long rounds = median_of(row.serve_rounds);
        const long most = *std::max_element(row.serve_rounds.begin(), row.serve_rounds.end());
        const long node_rounds = median_of(row.node_rounds);
        const double serve = bench::median(row.serve);
        const double node = bench::median(row.node);
        const double bound = static_cast<double>(rounds) * kDelayMs * 1000 + kSlackUs;
        char text[64];
        std::snprintf(text, sizeof text, "<= %.2f x rounds x delay + 1 ms", kTimeLimit);
        char vs[64];
        std::snprintf(vs, sizeof vs, "<= %.1f x nodeS7", kNodeS7Limit);
        const std::string verdict =
            verdicts({{*std::min_element(row.serve_requests.begin(), row.serve_requests.end()) > 0,
                       "every scan read the controller"},
                      {rounds <= kKeptRounds, "rounds <= " + std::to_string(kKeptRounds)},
                      {rounds <= node_rounds, "rounds <= nodeS7's"},
                      {row.serve_connects == 0, "no new connection"},
                      {serve <= kTimeLimit * (bound - kSlackUs) + kSlackUs, text},
                      {serve <= kNodeS7Limit * node, vs}},
                     met);
        std::printf("%6d %4zu %8ld %3ld/%-2ld %8.3f %8.3f %6.3f | %8ld %6ld %8.3f %6.3f  %s\n", n,
                    row.serve.size(), median_of(row.serve_requests), rounds, most, serve / 1000,
                    bound / 1000, serve / bound, median_of(row.node_requests), node_rounds,
                    node / 1000, serve / node, verdict.c_str());
    }
    std::printf(
        "(serve: the server's scan on its kept connection, from the HTTP request to the whole "
        "answer; nodeS7: a read on its kept connection in one Node process. bound: rounds x %g "
        "ms + 1 ms; its target is %.2f x rounds x delay + 1 ms)\n",
        kDelayMs, kTimeLimit);
    return met;
}

bool loopback_part(const Settings& s, const fs::path& pelorin, const fs::path& install, int port,
                   const std::string& sim) {
    std::fprintf(stderr, "serve_bench: loopback\n");
    const Inputs in = write_inputs(install, "Loopback", sim + ":102", kLoopbackVariables);
    Client client(port);
    support::Command once;
    once.argv = {pelorin.string(), in.profile, in.request};
    once.directory = install.string();
    once.stdout_file = (install.parent_path() / "output.txt").string();
    for (int i = 0; i < 3; ++i) {
        must_scan(client, in);
        run_timed(once);
    }
    Samples warm, cold;
    for (int i = 0; i < s.common.scaled(kLoopbackRuns); ++i) {
        warm.push_back(must_scan(client, in));
        cold.push_back(run_timed(once));
        require(whole_document(support::read_file(once.stdout_file), in.variables),
                "the one-shot loopback scan is not whole");
    }
    const double factor = bench::median(cold) / bench::median(warm);
    bool met = true;
    char text[64];
    std::snprintf(text, sizeof text, "one-shot >= %g x warm", kLoopbackFactor);
    const std::string verdict = verdicts({{factor >= kLoopbackFactor, text}}, met);
    std::printf(
        "\nloopback, %d variables, %zu runs (ms, medians): warm scan %.3f, one-shot run %.3f, "
        "%.1f x  %s\n",
        kLoopbackVariables, warm.size(), bench::median(warm) / 1000, bench::median(cold) / 1000,
        factor, verdict.c_str());
    return met;
}

bool load_part(const Settings& s, const fs::path& proxy_binary, const fs::path& install,
               Server& server, const std::string& sim, int cpu) {
    std::fprintf(stderr, "serve_bench: load, %g s\n", s.duration_s);
    std::vector<std::unique_ptr<support::Process>> proxies;
    std::vector<Inputs> inputs;
    for (int i = 0; i < kControllers; ++i) {
        std::string endpoint;
        proxies.push_back(proxy(proxy_binary, sim, 0, cpu, endpoint));
        inputs.push_back(
            write_inputs(install, "Load-" + std::to_string(i), endpoint, kLoadVariables));
    }
    {
        Client client(server.port());
        for (const Inputs& in : inputs)
            must_scan(client, in);
    }
    for (auto& p : proxies)
        window(*p);

    std::atomic<long> scans{0};
    std::atomic<long> failures{0};
    std::atomic<long> rss_first{-1};
    std::vector<Samples> latencies(kClients);
    const auto started = bench::Clock::now();
    const auto until = started + std::chrono::duration_cast<bench::Clock::duration>(
                                     std::chrono::duration<double>(s.duration_s));
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client client(server.port());
            for (long k = 0; bench::Clock::now() < until; ++k) {
                double t = 0;
                if (!client.scan(inputs[static_cast<size_t>((c + k) % kControllers)], t))
                    ++failures;
                latencies[static_cast<size_t>(c)].push_back(t);
                if (++scans == kRssAfter)
                    rss_first = server.rss_kib();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - started).count();
    const long rss_after = server.rss_kib();
    Samples all;
    for (const Samples& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    long most = 0;
    long connects = 0;
    for (auto& p : proxies) {
        const Window w = window(*p);
        most = std::max(most, w.most);
        connects += w.connects;
    }
    bool met = true;
    char rss_text[64];
    std::snprintf(rss_text, sizeof rss_text, "RSS growth <= %ld KiB", kRssSlackKiB);
    const bool rss_known = rss_first >= 0;
    const std::string verdict =
        verdicts({{failures == 0, "no failed scan"},
                  {most <= 1, "one connection per controller"},
                  {rss_known, "1,000 scans reached"},
                  {rss_known && rss_after - rss_first <= kRssSlackKiB, rss_text}},
                 met);
    std::printf(
        "\nload: %d clients, %d controllers, %.1f s: %ld scans, %.0f scans/s, p50 %.3f ms, p99 "
        "%.3f ms, %ld failed; connections per controller at once at most %ld, %ld opened; "
        "server RSS %ld KiB after %ld scans, %ld KiB after the run\n  %s\n",
        kClients, kControllers, seconds, scans.load(), static_cast<double>(scans) / seconds,
        bench::percentile(all, 0.5) / 1000, bench::percentile(all, 0.99) / 1000, failures.load(),
        most, connects, rss_first.load(), kRssAfter, rss_after, verdict.c_str());
    for (auto& p : proxies)
        p->stop();
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path temp;
    const int status = bench::guarded("serve_bench", [&] {
        const Settings s = parse(argc, argv);
        temp = fs::temp_directory_path() / ("pelorin-serve-" + std::to_string(getpid()));
        fs::create_directory(temp);
        const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
        const fs::path pelorin = s.pelorin.empty() ? bin / "pelorin" : fs::path(s.pelorin);
        const fs::path proxy_binary = bin / "run_proxy";
        for (const fs::path& f : {pelorin, proxy_binary, pelorin.parent_path() / "libQuabrel.so"})
            require(fs::is_regular_file(f),
                    f.string() + " is missing: build it beside serve_bench");
        require(fs::is_directory(PELORIN_NODES7_DIR "/node_modules/nodes7"),
                "nodeS7 is not installed: run bench/install-nodes7.sh");
        const fs::path install = temp / "install";
        fs::create_directory(install);
        write_file(install / "Pelorin.Kind", "prtg\n");

        // The client on one CPU, the controller's side on another; the server floats.
        const std::vector<int> cpus = bench::allowed_cpus();
        require(!cpus.empty(), "no CPU to run on");
        const bench::Placement apart = bench::placements(cpus).back();
        support::PeerProcess sim(kAddresses,
                                 {"--merkers", "counter:" + std::to_string(bench::kMerkerBytes)},
                                 std::chrono::seconds(20), s.sim);
        require(bench::pin_process(sim.pid(), apart.cpu), "cannot pin the simulator");
        std::string endpoint;
        const auto delayed = proxy(proxy_binary, sim.address(), kDelayMs, apart.cpu, endpoint);
        Server server(pelorin, install, temp / "server.log");
        std::printf("pelorin --serve beside nodeS7: %s; simulator %s, %s\n", pelorin.c_str(),
                    sim.address().c_str(), apart.name);
        std::printf(
            "targets:\n"
            "  kept:     round trips <= %ld and <= nodeS7's, time <= %.2f x (round trips x %g "
            "ms) + 1 ms and <= %.1f x nodeS7's\n"
            "  loopback: the one-shot run >= %g x the warm scan\n"
            "  load:     no failed scan, one connection per controller at once, server RSS "
            "growth <= %ld KiB after %ld scans\n",
            kKeptRounds, kTimeLimit, kDelayMs, kNodeS7Limit, kLoopbackFactor, kRssSlackKiB,
            kRssAfter);
        std::fflush(stdout);

        const std::string load_before = load_average();
        const auto started = bench::Clock::now();
        bool met = kept_part(s, install, server.port(), *delayed, endpoint);
        met = loopback_part(s, pelorin, install, server.port(), sim.address()) && met;
        met = load_part(s, proxy_binary, install, server, sim.address(), apart.cpu) && met;
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - started).count();
        std::printf("\n%.1f s, load average %s -> %s\n", seconds, load_before.c_str(),
                    load_average().c_str());
        server.stop();
        delayed->stop();
        sim.stop();
        return bench::verdict(met, s.common);
    });
    if (!temp.empty()) {
        std::error_code ec;
        fs::remove_all(temp, ec);
    }
    return status;
}
