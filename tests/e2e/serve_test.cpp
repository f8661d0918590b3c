// The built program's --serve against the PLC simulator, a silent controller and hostile
// clients: the documents of the one-shot run over HTTP, one connection per controller, time
// limits that hold while other controllers and clients misbehave, and a clean stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "serve_process.hpp"

namespace pelorin::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kExamples = PELORIN_E2E_EXAMPLES;
// This suite's own simulators on port 102 without a proxy, for a controller that restarts.
constexpr support::AddressRange kRestartAddresses{230, 10};

int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The example profile `name`, pointed at `address`.
std::vector<std::string> example_profile(const std::string& name, const std::string& address) {
    std::vector<std::string> lines;
    std::istringstream text(read_file(kExamples + "/install/" + name));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line.rfind("IP-Addr....: ", 0) == 0 ? "IP-Addr....: " + address : line);
    }
    return lines;
}

// The example data without its address: the suite chooses one.
std::string example_data(const std::string& name) {
    return std::regex_replace(read_file(kExamples + "/" + name),
                              std::regex("\"address\": \"[^\"]*\","), "");
}

// The server of support's process, with an HTTP client.
class Server {
  public:
    explicit Server(const std::string& dir) : process_(program_path(), dir) {}

    int port() const { return process_.port(); }
    pid_t pid() const { return process_.pid(); }

    httplib::Client client(int timeout_s = 60) const {
        httplib::Client c("127.0.0.1", port());
        c.set_connection_timeout(5);
        c.set_read_timeout(timeout_s);
        return c;
    }

    // The answer to GET `target`, or status -1 when there was none.
    struct Answer {
        int status = -1;
        std::string type;
        std::string body;
        int64_t ms = 0;
    };
    Answer get(const std::string& target, const httplib::Headers& headers = {}) const {
        const auto start = Clock::now();
        Answer answer;
        if (auto res = client().Get(target.c_str(), headers)) {
            answer.status = res->status;
            answer.type = res->get_header_value("Content-Type");
            answer.body = res->body;
        }
        answer.ms = ms_since(start);
        return answer;
    }

    // SIGTERM, then the exit status as waitpid gives it.
    int terminate() { return process_.terminate(); }
    int wait() { return process_.wait(); }

    std::string log() const { return process_.log(); }

  private:
    support::ServeProcess process_;
};

std::string scan_target(const std::string& profile, const std::string& request,
                        const std::string& kind = "") {
    std::string target = "/scan?profile=" + httplib::detail::encode_query_param(profile) +
                         "&request=" + httplib::detail::encode_query_param(request);
    return kind.empty() ? target : target + "&kind=" + kind;
}

// The run's duration, the one value that differs between two scans, as the examples have it.
std::string without_duration(std::string text) {
    static const std::regex prometheus(R"((pelorin_scan_duration_seconds\{[^}]*\} )[0-9.e+-]+)");
    static const std::regex influx(R"((,duration=)[0-9.e+-]+)");
    text = std::regex_replace(text, prometheus, "$010.012");
    return std::regex_replace(text, influx, "$010.012");
}

std::string lf_line_ends(const std::string& text) {
    return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// A raw client: sends `bytes`, then reads until the server closes or `timeout`.
std::string raw_exchange(int port, const std::string& bytes, milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::thread writer([fd, &bytes] {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
        });
        const auto deadline = Clock::now() + timeout;
        char chunk[4096];
        pollfd entry{fd, POLLIN, 0};
        while (Clock::now() < deadline &&
               ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(1, -ms_since(deadline)))) > 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        ::shutdown(fd, SHUT_RDWR);
        writer.join();
    }
    ::close(fd);
    return answer;
}

// A client that sends a request head one byte a second; gives the time until the server
// closed the connection, and what it answered. The whole head takes about a minute.
struct SlowClient {
    std::string answer;
    int64_t closed_after_ms = -1;
};
// The head's deadline is 10 s; a busy machine may notice the close late, but well before
// the trickle would end.
constexpr int64_t kHeadCutOffBoundMs = 25000;

SlowClient send_slowly(int port, int seconds) {
    SlowClient result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const auto start = Clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string head = "GET /-/healthy HTTP/1.1\r\nHost: x\r\nX-Slow: " +
                                 std::string(static_cast<std::size_t>(seconds), 'a') + "\r\n\r\n";
        for (const char c : head) {
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 1000) > 0) {
                char chunk[512];
                ssize_t n = 0;
                while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
                    result.answer.append(chunk, static_cast<std::size_t>(n));
                }
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    result.closed_after_ms = ms_since(start);
                    break;
                }
            }
        }
    }
    ::close(fd);
    return result;
}

// The ESTABLISHED connections this machine has to `address` port 102, from the kernel's table.
int connections_to(const std::string& address) {
    in_addr ip{};
    ::inet_pton(AF_INET, address.c_str(), &ip);
    char remote[32];
    std::snprintf(remote, sizeof remote, "%08X:0066", ip.s_addr);
    std::ifstream table("/proc/net/tcp");
    int count = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        count += rem == remote && state == "01" ? 1 : 0;
    }
    return count;
}

// The value of the sample `name{labels}` in Prometheus text, or -1.
double sample(const std::string& text, const std::string& series) {
    const std::size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 2));
}

// --- the documents --------------------------------------------------------------------

struct DocumentCase {
    const char* profile;
    const char* data;
    std::vector<const char*> requests;
};

TEST(Serve, EveryKindAnswersTheOneShotDocument) {
    const DocumentCase cases[] = {
        {"Boiler.prf",
         "boiler-plc.json",
         {"Merkers,Strt=10,To=25", "Input,Strt=0,To=1", "DBase=5,Strt=0,To=20"}},
        {"BoilerState.prf", "boiler-plc.json", {"Merkers,Strt=10,To=25"}},
        {"Heating.prf", "heating-plc.json", {"Merkers,Strt=30,To=42"}},
    };
    Simulator boiler(example_data("boiler-plc.json"));
    Simulator heating(example_data("heating-plc.json"));
    Installation site("prtg");
    for (const DocumentCase& c : cases) {
        const Simulator& plc = std::string(c.data) == "boiler-plc.json" ? boiler : heating;
        site.profile(c.profile, example_profile(c.profile, plc.address()));
    }
    Server server(site.dir());
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"prtg", "application/xml"},
        {"client", "application/xml"},
        {"statistic", "text/plain; charset=utf-8"},
        {"context", "text/plain; charset=utf-8"},
        {"nagios", "text/plain; charset=utf-8"},
        {"prometheus", "text/plain; version=0.0.4; charset=utf-8"},
        {"influx", "text/plain; charset=utf-8"}};
    for (const DocumentCase& c : cases) {
        for (const std::string request : c.requests) {
            for (const auto& [kind, type] : kinds) {
                const RunResult run = run_pelorin(site, {"--kind", kind, c.profile, request});
                const auto answer = server.get(scan_target(c.profile, request, kind));
                const std::string what = std::string(c.profile) + " " + request + " " + kind;
                EXPECT_EQ(answer.status, 200) << what;
                EXPECT_EQ(answer.type, type) << what;
                EXPECT_EQ(answer.body.find('\r'), std::string::npos) << what;
                EXPECT_EQ(without_duration(answer.body), without_duration(lf_line_ends(run.out)))
                    << what;
            }
        }
    }
    // Without a kind, the installation's; the example document as the one-shot prints it.
    EXPECT_EQ(server.get(scan_target("Boiler.prf", "Merkers,Strt=10,To=25")).body,
              lf_line_ends(run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=25"}).out));
    // The start errors: the document of the error, with its status.
    struct ErrorCase {
        std::string target;
        int status;
        const char* text;
    };
    site.profile("Broken.prf",
                 {"IP-Addr....: 127.0.0.1", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Idle...: 0"});
    for (const ErrorCase& e :
         {ErrorCase{scan_target("Missing.prf", "Merkers"), 404, "Error 1006: Profile "},
          ErrorCase{"/scan?profile=Boiler.prf", 400, "Error 1005: "},
          ErrorCase{scan_target("Boiler.prf", "Merkers", "bogus"), 400, "Error 1005: "},
          ErrorCase{scan_target("Broken.prf", "Merkers,Strt=0,To=2"), 400, "Error 1007: "}}) {
        const auto answer = server.get(e.target);
        EXPECT_EQ(answer.status, e.status) << e.target;
        EXPECT_NE(answer.body.find(e.text), std::string::npos) << e.target << answer.body;
    }
    // The server's own pages.
    EXPECT_EQ(server.get("/-/healthy").status, 200);
    const auto index = server.get("/");
    EXPECT_NE(index.body.find("<h2>BoilerState.prf</h2>"), std::string::npos) << index.body;
    EXPECT_NE(index.body.find("metrics_path: /scan\n    params:"), std::string::npos) << index.body;
    const std::string metrics = server.get("/metrics").body;
    EXPECT_GE(sample(metrics, R"(pelorin_server_scans_total{profile="Boiler.prf",outcome="ok"})"),
              1)
        << metrics;
    EXPECT_GE(sample(metrics, R"(pelorin_server_http_requests_total{code="404"})"), 1) << metrics;
    EXPECT_NE(metrics.find("pelorin_server_build_info{version=\""), std::string::npos);
    // One line of the log for each scan.
    EXPECT_NE(server.log().find("scan profile=\"Heating.prf\" request=\"Merkers,Strt=30,To=42\" "
                                "kind=influx outcome=ok"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

// The profile is compiled once and kept while its file holds the same bytes: an edit of the
// same size within the same second, a line added, the file removed and put back are each seen
// by the very next scan.
TEST(Serve, EditsOfTheProfileAreSeenByTheNextScan) {
    Simulator plc(R"({"merkers": {"size": 16, "values": [{"at": 10, "int": 1200},
        {"at": 12, "int": 3}]}})");
    Installation site("prometheus");
    const std::vector<std::string> header{"IP-Addr....: " + plc.address(), "SPS-Rack...: 0",
                                          "SPS-Slot...: 2", "SPS-Spacing: 0"};
    auto write = [&](const std::vector<std::string>& lines) {
        std::vector<std::string> all = header;
        all.insert(all.end(), lines.begin(), lines.end());
        site.profile("Edit.prf", all);
    };
    write({"* MW10: Tank level;l;Int"});
    Server server(site.dir());
    const std::string target = scan_target("Edit.prf", "Merkers,Strt=10,To=12");
    auto channels = [&]() {
        const auto answer = server.get(target);
        std::vector<std::string> found;
        static const std::regex value(R"re(pelorin_value\{[^}]*channel="([^"]*)"[^}]*\} (\S+))re");
        for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), value);
             it != std::sregex_iterator(); ++it) {
            found.push_back((*it)[1].str() + "=" + (*it)[2].str());
        }
        return std::make_pair(answer.status, found);
    };
    using Seen = std::pair<int, std::vector<std::string>>;
    EXPECT_EQ(channels(), (Seen{200, {"Tank level=1200"}}));
    EXPECT_EQ(channels(), (Seen{200, {"Tank level=1200"}}));
    write({"* MW10: Tank lever;l;Int"});  // the same size, at once
    EXPECT_EQ(channels(), (Seen{200, {"Tank lever=1200"}}));
    write({"* MW10: Tank lever;l;Int", "* MW12: Pump state"});
    EXPECT_EQ(channels(), (Seen{200, {"Tank lever=1200", "Pump state=3"}}));
    ASSERT_EQ(::unlink((site.dir() + "/Edit.prf").c_str()), 0);
    EXPECT_EQ(channels().first, 404);
    write({"* MW10: Tank level;l;Int"});
    EXPECT_EQ(channels(), (Seen{200, {"Tank level=1200"}}));
    const std::string metrics = server.get("/metrics").body;
    EXPECT_EQ(sample(metrics, "pelorin_server_profile_compiles_total"), 4) << metrics;
    EXPECT_EQ(sample(metrics, "pelorin_server_compiled_profile_hits_total"), 1) << metrics;
}

// The index page shows a profile name as text, never as markup.
TEST(Serve, IndexEscapesProfileNames) {
    Installation site("prtg");
    site.profile("<b>&\"x\".prf", {"IP-Addr....: 127.0.0.1", "SPS-Rack...: 0", "SPS-Slot...: 2"});
    Server server(site.dir());
    const std::string page = server.get("/").body;
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;x&quot;.prf"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    // A request for each area of its variables, a link for each kind.
    site.profile("Boiler.prf", example_profile("Boiler.prf", "127.0.0.1"));
    const std::string links = server.get("/").body;
    for (const char* link :
         {"<a href=\"/scan?profile=Boiler.prf&amp;request=Merkers%2CStrt%3D10%2CTo%3D25&amp;"
          "kind=nagios\">nagios</a>",
          "request=DBase%3D5%2CStrt%3D10%2CTo%3D16&amp;kind=prtg",
          "request=Input%2CStrt%3D0%2CTo%3D1&amp;kind=influx"}) {
        EXPECT_NE(links.find(link), std::string::npos) << link << "\n" << links;
    }
}

// --- one connection per controller, and its restarts ------------------------------------

TEST(Serve, ScansOfOneControllerTakeTurnsOnOneConnection) {
    Simulator plc(example_data("boiler-plc.json"));
    Installation site("prometheus");
    std::vector<std::string> lines = example_profile("Boiler.prf", plc.address());
    lines.push_back("SPS-Spacing: 0");
    site.profile("Boiler.prf", lines);
    Server server(site.dir());
    std::atomic<bool> scanning{true};
    std::atomic<int> most{0};
    std::thread watcher([&] {
        while (scanning) {
            most = std::max(most.load(), connections_to(plc.address()));
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    std::vector<std::future<Server::Answer>> scans;
    for (int i = 0; i < 20; ++i) {
        // Twenty different requests: none shares another's answer.
        scans.push_back(std::async(std::launch::async, [&server, i] {
            return server.get(
                scan_target("Boiler.prf", "Merkers,Strt=10,To=" + std::to_string(12 + i)));
        }));
    }
    for (auto& scan : scans) {
        const auto answer = scan.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("channel=\"Tank level\",unit=\"l\"} 1200"), std::string::npos)
            << answer.body;
    }
    scanning = false;
    watcher.join();
    EXPECT_EQ(most.load(), 1);
    const std::string metrics = server.get("/metrics").body;
    EXPECT_NE(metrics.find("pelorin_server_connects_total{controller=\"" + plc.address() +
                           " rack 0 slot 2 PG\"} 1\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(server.terminate(), 0) << server.log();
    // Closed at the end, and not before.
    EXPECT_EQ(connections_to(plc.address()), 0);
}

TEST(Serve, RestartedControllerAnswersOnTheNextScan) {
    TempDir data;
    const std::string config = data.write("plc.json", example_data("boiler-plc.json"));
    const std::vector<std::string> args = {"--config", config};
    auto peer = std::make_unique<support::PeerProcess>(kRestartAddresses, args);
    const std::string address = peer->address();
    Installation site("prometheus");
    std::vector<std::string> lines = example_profile("Boiler.prf", address);
    lines.push_back("SPS-Idle...: 2");
    // Every scan its own, none shared with the one before.
    lines.push_back("SPS-Spacing: 0");
    site.profile("Boiler.prf", lines);
    Server server(site.dir());
    const std::string target = scan_target("Boiler.prf", "Merkers,Strt=10,To=12");
    const std::string value = "channel=\"Tank level\",unit=\"l\"} 1200";
    EXPECT_NE(server.get(target).body.find(value), std::string::npos);

    // Restarted between two scans: the kept connection is gone, the scan connects anew.
    // The same address again: the one of this range's the first controller had.
    const support::AddressRange same{std::stoi(address.substr(address.rfind('.') + 1)), 1};
    peer.reset();
    peer = std::make_unique<support::PeerProcess>(same, args);
    ASSERT_EQ(peer->address(), address);
    const auto after_restart = server.get(target);
    EXPECT_NE(after_restart.body.find(value), std::string::npos) << after_restart.body;

    // Down for a scan, then back.
    peer.reset();
    const auto while_down = server.get(target);
    EXPECT_NE(
        while_down.body.find("pelorin_up{profile=\"Boiler\",request=\"Merkers,Strt=10,To=12\"} 0"),
        std::string::npos)
        << while_down.body;
    peer = std::make_unique<support::PeerProcess>(same, args);
    // Once the failed connect's first back-off of 1 s has passed.
    std::this_thread::sleep_for(milliseconds(1100));
    const auto back = server.get(target);
    EXPECT_NE(back.body.find(value), std::string::npos) << back.body;

    const std::string key = "{controller=\"" + address + " rack 0 slot 2 PG\"}";
    std::string metrics = server.get("/metrics").body;
    EXPECT_GE(sample(metrics, "pelorin_server_reconnects_total" + key), 2) << metrics;
    EXPECT_EQ(sample(metrics, "pelorin_server_connections_open" + key), 1) << metrics;
    // Closed after the profile's idle time.
    std::this_thread::sleep_for(milliseconds(3500));
    metrics = server.get("/metrics").body;
    EXPECT_EQ(sample(metrics, "pelorin_server_connections_open" + key), 0) << metrics;
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

// --- a silent controller and slow clients beside a healthy controller --------------------

TEST(Serve, SilentControllerAndSlowClientsDelayNoOtherController) {
    Simulator plc(example_data("boiler-plc.json"));
    SilentListener silent;
    Installation site("prometheus");
    site.profile("Boiler.prf", example_profile("Boiler.prf", plc.address()));
    site.profile("Silent.prf",
                 {"Description: Silent", "IP-Addr....: " + silent.address(), "SPS-Rack...: 0",
                  "SPS-Slot...: 2", "SPS-Timeout: 8", "Merkers", "* MW10: A"});
    Server server(site.dir());
    const std::string healthy = scan_target("Boiler.prf", "Merkers,Strt=10,To=12");
    // The connection made first; then the latency of a scan on it.
    ASSERT_EQ(server.get(healthy).status, 200);
    int64_t normal = 0;
    for (int i = 0; i < 10; ++i) {
        const auto answer = server.get(healthy);
        ASSERT_EQ(answer.status, 200);
        normal = std::max(normal, answer.ms);
    }

    const auto storm_start = Clock::now();
    std::vector<std::future<Server::Answer>> silent_scans;
    // As many as may wait for one controller, with the scraper's and the shared scan.
    for (int i = 0; i < 30; ++i) {
        silent_scans.push_back(std::async(std::launch::async, [&server, i] {
            return server.get(
                scan_target("Silent.prf", "Merkers,Strt=0,To=" + std::to_string(12 + i)));
        }));
    }
    // Five identical scans share one.
    for (int i = 0; i < 5; ++i) {
        silent_scans.push_back(std::async(std::launch::async, [&server] {
            return server.get(scan_target("Silent.prf", "Merkers,Strt=0,To=99"));
        }));
    }
    // The scraper's own limit, when it is the smaller: 4 s less the answer's half second.
    auto scraper = std::async(std::launch::async, [&server] {
        return server.get(scan_target("Silent.prf", "Merkers,Strt=0,To=98"),
                          {{"X-Prometheus-Scrape-Timeout-Seconds", "4"}});
    });
    std::vector<std::future<SlowClient>> slow_clients;
    for (int i = 0; i < 64; ++i) {
        slow_clients.push_back(
            std::async(std::launch::async, [&server] { return send_slowly(server.port(), 20); }));
    }
    std::this_thread::sleep_for(milliseconds(1500));
    int64_t busy = 0;
    for (int i = 0; i < 10; ++i) {
        const auto answer = server.get(healthy);
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("channel=\"Tank level\",unit=\"l\"} 1200"), std::string::npos);
        busy = std::max(busy, answer.ms);
    }
    EXPECT_LE(busy, normal + 50) << "normal " << normal << " ms";
    std::cerr << "healthy controller: " << normal << " ms at most alone, " << busy
              << " ms at most beside the silent one and 64 slow clients\n";

    for (auto& scan : silent_scans) {
        const auto answer = scan.get();
        EXPECT_EQ(answer.status, 200);
        // The time limit's entry, or the connection's failure for the scans that tried it.
        EXPECT_TRUE(answer.body.find("Run time limit of 8 s reached") != std::string::npos ||
                    answer.body.find("Unit Connection: ") != std::string::npos)
            << answer.body;
    }
    // The scraper's limit of 3.5 s keeps half of it for a call, so this scan may try the
    // connection itself (or answer with the back-off's last failure) as well as run out of time.
    const auto scraped = scraper.get();
    EXPECT_TRUE(scraped.body.find("Run time limit of 3 s reached") != std::string::npos ||
                scraped.body.find("Unit Connection: ") != std::string::npos)
        << scraped.body;
    // Timed by the server's own log line, from the request's arrival: on a busy machine the
    // client also waits for its connection to be taken.
    const std::string log = server.log();
    const std::size_t scraped_line = log.find("request=\"Merkers,Strt=0,To=98\"");
    ASSERT_NE(scraped_line, std::string::npos) << log;
    const std::size_t took = log.find("duration_ms=", scraped_line);
    ASSERT_NE(took, std::string::npos) << log;
    EXPECT_LE(std::stol(log.substr(took + 12)), 3500 + 1000) << log;
    EXPECT_LE(scraped.ms, 3500 + 8000) << log;
    // Each ended at its time limit of 8 s, with room for the busy machine; 35 scans taking
    // turns on the silent controller would need far longer.
    EXPECT_LE(ms_since(storm_start), 8000 + 12000);
    EXPECT_GE(count_of(server.log(), " shared "), 4U) << server.log();
    for (auto& slow : slow_clients) {
        const SlowClient client = slow.get();
        // Cut off after the head's 10 s, not after the minute it would take.
        EXPECT_GT(client.closed_after_ms, 0);
        EXPECT_LE(client.closed_after_ms, kHeadCutOffBoundMs);
        EXPECT_EQ(client.answer.rfind("HTTP/1.1 408 ", 0), 0U) << client.answer;
    }
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

// --- hostile requests -------------------------------------------------------------------

TEST(Serve, HostilePathsAndRequestsTouchNothingOutside) {
    TempDir root;
    root.write("inst/Pelorin.Kind", "prtg\n");
    const std::string inside = root.path() + "/inst";
    // A profile outside the installation directory that would answer 200 if it were read.
    root.write("Outside.prf", lf({"IP-Addr....: 127.0.0.1:1", "SPS-Rack...: 0", "SPS-Slot...: 2"}));
    ASSERT_EQ(::symlink((root.path() + "/Outside.prf").c_str(), (inside + "/Link.prf").c_str()), 0);
    ASSERT_EQ(::symlink("../Outside.prf", (inside + "/Relative.prf").c_str()), 0);
    root.write("inst/Inside.prf",
               lf({"IP-Addr....: 127.0.0.1:1", "SPS-Rack...: 0", "SPS-Slot...: 2"}));
    ASSERT_EQ(::symlink("Inside.prf", (inside + "/Alias.prf").c_str()), 0);
    Server server(inside);

    struct Case {
        std::string target;
        int status;
    };
    const std::string abs = root.path() + "/Outside.prf";
    for (const Case& c : {
             Case{"/scan?profile=../Outside.prf&request=Merkers", 404},
             Case{"/scan?profile=%2e%2e%2fOutside.prf&request=Merkers", 404},
             Case{"/scan?profile=..%5COutside.prf&request=Merkers", 404},
             Case{"/scan?profile=" + httplib::detail::encode_query_param(abs) + "&request=Merkers",
                  404},
             Case{"/scan?profile=Inside.prf%00&request=Merkers", 404},
             Case{"/scan?profile=..&request=Merkers", 404},
             Case{"/scan?profile=Link.prf&request=Merkers", 404},
             Case{"/scan?profile=Relative.prf&request=Merkers", 404},
             Case{"/scan/../../Outside.prf?profile=Outside.prf&request=Merkers", 404},
             // A link that stays inside is the profile it names.
             Case{"/scan?profile=Alias.prf&request=Merkers,Strt=0,To=2", 200},
             Case{"/scan?profile=Inside.prf&request=Merkers,Strt=0,To=2", 200},
         }) {
        EXPECT_EQ(server.get(c.target).status, c.status) << c.target;
    }
    // Heads too long for the limits: refused whole, before any handler.
    const std::string long_url = raw_exchange(
        server.port(),
        "GET /scan?profile=" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        milliseconds(10000));
    EXPECT_EQ(long_url.rfind("HTTP/1.1 414 ", 0), 0U) << long_url.substr(0, 200);
    std::string many_headers = "GET /-/healthy HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 1000; ++i) {
        many_headers += "X-Header-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    }
    const std::string headers_answer =
        raw_exchange(server.port(), many_headers + "\r\n", milliseconds(10000));
    EXPECT_EQ(headers_answer.rfind("HTTP/1.1 431 ", 0), 0U) << headers_answer.substr(0, 200);
    // A head the server cannot parse is refused, and its connection closed rather than kept
    // for a next request it could not frame.
    const auto nul_sent = Clock::now();
    const std::string raw_nul =
        raw_exchange(server.port(),
                     std::string("GET /scan?profile=Inside.prf\0x&request=M HTTP/1.1\r\n\r\n", 53),
                     milliseconds(10000));
    EXPECT_EQ(raw_nul.rfind("HTTP/1.1 400 ", 0), 0U) << raw_nul;
    EXPECT_LT(ms_since(nul_sent), 9000);
    const SlowClient slow = send_slowly(server.port(), 30);
    EXPECT_GT(slow.closed_after_ms, 0);
    EXPECT_LE(slow.closed_after_ms, kHeadCutOffBoundMs);
    // Still serving.
    EXPECT_EQ(server.get("/-/ready").status, 200);
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

// --- stopping -----------------------------------------------------------------------------

TEST(Serve, SigtermAnswersEveryScanInFlightThenExits0) {
    Simulator plc(example_data("boiler-plc.json"));
    SilentListener silent;
    Installation site("prtg");
    site.profile("Boiler.prf", example_profile("Boiler.prf", plc.address()));
    site.profile("Silent.prf",
                 {"Description: Silent", "IP-Addr....: " + silent.address(), "SPS-Rack...: 0",
                  "SPS-Slot...: 2", "SPS-Timeout: 5", "Merkers", "* MW10: A"});
    Server server(site.dir());
    ASSERT_EQ(server.get(scan_target("Boiler.prf", "Merkers,Strt=10,To=12")).status, 200);
    std::vector<std::future<Server::Answer>> scans;
    for (int i = 0; i < 6; ++i) {
        scans.push_back(std::async(std::launch::async, [&server, i] {
            return server.get(
                scan_target("Silent.prf", "Merkers,Strt=0,To=" + std::to_string(12 + i)));
        }));
    }
    std::this_thread::sleep_for(milliseconds(500));
    const auto stop_start = Clock::now();
    ::kill(server.pid(), SIGTERM);
    for (auto& scan : scans) {
        const auto answer = scan.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("</Prtg>"), std::string::npos) << answer.body;
    }
    const int status = server.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << support::describe_status(status);
    EXPECT_LE(ms_since(stop_start), 5000 + 3000);
    // Every kept connection closed.
    EXPECT_EQ(connections_to(plc.address()), 0);
}

// --- spacing, the queue and the back-off ----------------------------------------------------

// A flood of one controller: a thousand requests a second for ten seconds. The controller is
// sent at most one scan's requests per spacing; every client has its answer or a 503 within its
// time limit.
TEST(Serve, FloodOfOneControllerIsSpacedAndBounded) {
    Simulator plc(example_data("boiler-plc.json"));
    Installation site("prometheus");
    std::vector<std::string> lines = example_profile("Boiler.prf", plc.address());
    lines.push_back("SPS-Timeout: 5");
    site.profile("Boiler.prf", lines);
    const std::string target = scan_target("Boiler.prf", "Merkers,Strt=10,To=12");
    // The requests other than reads of one scan (the clock query), from a one-shot run less its
    // connect's two (ISO connect, S7 setup): the scans the controller saw are counted by them.
    const RequestCounts before_run = plc.sent();
    ASSERT_TRUE(ended_cleanly(run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=12"})));
    const RequestCounts one_run = plc.sent();
    const long per_scan =
        one_run.requests - before_run.requests - (one_run.reads - before_run.reads) - 2;
    ASSERT_GT(per_scan, 0);

    Server server(site.dir());
    constexpr int kThreads = 32;
    constexpr int kRate = 1000;
    constexpr auto kFlood = std::chrono::seconds(10);
    struct Tally {
        long ok = 0, busy = 0, other = 0;
        int64_t slowest_ms = 0;
    };
    std::vector<Tally> tallies(kThreads);
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            httplib::Client client = server.client(10);
            client.set_keep_alive(true);
            Tally& tally = tallies[static_cast<std::size_t>(t)];
            for (int n = 0;; ++n) {
                const auto due = start + milliseconds(int64_t{n} * kThreads * 1000 / kRate + t);
                if (due >= start + kFlood || Clock::now() >= start + kFlood) {
                    break;
                }
                std::this_thread::sleep_until(due);
                const auto begun = Clock::now();
                const auto res = client.Get(target.c_str());
                tally.slowest_ms = std::max(tally.slowest_ms, ms_since(begun));
                if (res && res->status == 200 &&
                    res->body.find("pelorin_up{profile=\"Boiler\"") != std::string::npos) {
                    ++tally.ok;
                } else if (res && res->status == 503) {
                    ++tally.busy;
                } else {
                    ++tally.other;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double seconds = static_cast<double>(ms_since(start)) / 1000;
    Tally all;
    for (const Tally& tally : tallies) {
        all.ok += tally.ok;
        all.busy += tally.busy;
        all.other += tally.other;
        all.slowest_ms = std::max(all.slowest_ms, tally.slowest_ms);
    }
    const long requests = all.ok + all.busy + all.other;
    std::cerr << "flood: " << requests << " requests in " << seconds << " s ("
              << static_cast<double>(requests) / seconds << " a second), " << all.ok
              << " answered, " << all.busy << " 503; slowest answer " << all.slowest_ms << " ms\n";
    EXPECT_EQ(all.other, 0);
    // Within the scan's 5 s, with room for the busy machine.
    EXPECT_LE(all.slowest_ms, 5000 + 3000);
    const std::string metrics = server.get("/metrics").body;
    EXPECT_GT(sample(metrics, R"(pelorin_server_shared_answers_total{profile="Boiler.prf"})"),
              static_cast<double>(all.ok) / 2)
        << metrics;
    EXPECT_EQ(server.terminate(), 0);
    // At most one scan a second began, on one connection.
    const RequestCounts sent = plc.sent();
    const long connections = sent.connections - one_run.connections;
    const long scans =
        (sent.requests - one_run.requests - (sent.reads - one_run.reads) - 2 * connections) /
        per_scan;
    std::cerr << "the controller saw " << scans << " scans on " << connections
              << " connection(s)\n";
    EXPECT_EQ(connections, 1);
    EXPECT_GE(scans, 2);
    EXPECT_LE(scans, static_cast<long>(seconds) + 2);
}

// More different scans of one controller than may wait: those beyond 32 are refused at once
// with 503 and Retry-After, and send the controller nothing; the others wait for the spacing
// until their time limit.
TEST(Serve, ScansBeyond32WaitingAreRefused) {
    Simulator plc(example_data("boiler-plc.json"));
    Installation site("prometheus");
    std::vector<std::string> lines = example_profile("Boiler.prf", plc.address());
    lines.push_back("SPS-Spacing: 60");
    lines.push_back("SPS-Timeout: 8");
    site.profile("Boiler.prf", lines);
    Server server(site.dir());
    ASSERT_EQ(server.get(scan_target("Boiler.prf", "Merkers,Strt=10,To=12")).status, 200);
    const RequestCounts after_first = plc.sent();
    struct Reply {
        int status = -1;
        std::string retry_after;
        std::string body;
        int64_t ms = 0;
    };
    std::vector<std::future<Reply>> scans;
    for (int i = 0; i < 40; ++i) {
        scans.push_back(std::async(std::launch::async, [&server, i] {
            const auto begun = Clock::now();
            Reply reply;
            if (auto res = server.client().Get(
                    scan_target("Boiler.prf", "Merkers,Strt=10,To=" + std::to_string(13 + i))
                        .c_str())) {
                reply.status = res->status;
                reply.retry_after = res->get_header_value("Retry-After");
                reply.body = res->body;
            }
            reply.ms = ms_since(begun);
            return reply;
        }));
    }
    int refused = 0;
    for (auto& scan : scans) {
        const Reply reply = scan.get();
        if (reply.status == 503) {
            ++refused;
            EXPECT_EQ(reply.retry_after, "60");
            EXPECT_LE(reply.ms, 3000);
        } else {
            EXPECT_EQ(reply.status, 200);
            // The spacing outlasts the limit: the time-limit entry, 3 s before it (at 5 s),
            // with room for the busy machine; far before the spacing's 60 s.
            EXPECT_NE(reply.body.find("Run time limit of 8 s reached"), std::string::npos)
                << reply.body;
            EXPECT_LE(reply.ms, 8000 + 4000);
        }
    }
    EXPECT_EQ(refused, 8);
    const std::string metrics = server.get("/metrics").body;
    EXPECT_EQ(sample(metrics, R"(pelorin_server_http_requests_total{code="503"})"), 8) << metrics;
    const RequestCounts sent = plc.sent();
    EXPECT_EQ(sent.requests, after_first.requests);
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

// A controller that takes each connection and closes it at once: a try after 1, 2, 4, 8, 16
// and 16 s, whatever the scans asked meanwhile, which answer at once with the connect's entry.
// Once it answers, one success makes the next failure's back-off 1 s again.
TEST(Serve, FailedConnectsBackOffFrom1To16Seconds) {
    std::mutex mutex;
    std::vector<Clock::time_point> tries;
    std::atomic<bool> answering{false};
    support::Server peer([&](support::Connection& c) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tries.push_back(Clock::now());
        }
        // One connection answered when asked, then closing again.
        if (answering.exchange(false)) {
            c.accept_s7();
        }
        c.close();
    });
    Installation site("prometheus");
    site.profile("Closing.prf",
                 {"Description: Closing", "IP-Addr....: " + peer.address(), "SPS-Rack...: 0",
                  "SPS-Slot...: 2", "SPS-Spacing: 0", "SPS-Timeout: 10", "Merkers", "* MW10: A"});
    Server server(site.dir());
    const std::string target = scan_target("Closing.prf", "Merkers,Strt=0,To=12");
    auto tries_now = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return tries;
    };
    // Scans every 100 ms until `count` tries were seen; each has its document at once, and
    // those between two tries the last try's entry.
    auto scan_until = [&](std::size_t count, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        std::size_t last_try = 0;
        std::string entry;
        while (tries_now().size() < count && Clock::now() < deadline) {
            const std::size_t before = tries_now().size();
            const auto answer = server.get(target);
            EXPECT_EQ(answer.status, 200);
            EXPECT_LE(answer.ms, 3000);
            const std::size_t at = answer.body.find("Unit Connection: SPS TCP : ");
            EXPECT_NE(at, std::string::npos) << answer.body;
            if (at != std::string::npos && tries_now().size() == before) {
                const std::string text = answer.body.substr(at, answer.body.find('"', at) - at);
                EXPECT_TRUE(before != last_try || entry == text) << entry << " / " << text;
                last_try = before;
                entry = text;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
    };
    auto gaps_s = [](const std::vector<Clock::time_point>& times, std::size_t from) {
        std::vector<double> gaps;
        for (std::size_t i = from + 1; i < times.size(); ++i) {
            gaps.push_back(
                static_cast<double>(
                    std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]).count()) /
                1000);
        }
        return gaps;
    };
    auto expect_gaps = [](const std::vector<double>& gaps, const std::vector<double>& expected) {
        ASSERT_EQ(gaps.size(), expected.size());
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            // Never sooner; later by a scan's pause and a busy machine at most.
            EXPECT_GE(gaps[i], expected[i] - 0.05) << "gap " << i;
            EXPECT_LE(gaps[i], expected[i] + 1.5) << "gap " << i;
        }
    };
    scan_until(7, std::chrono::seconds(70));
    const auto backing_off = tries_now();
    expect_gaps(gaps_s(backing_off, 0), {1, 2, 4, 8, 16, 16});

    // It answers: one success, then it closes again and the back-off starts at 1 s.
    answering = true;
    const auto wait_until = Clock::now() + std::chrono::seconds(20);
    while (tries_now().size() == backing_off.size() && Clock::now() < wait_until) {
        server.get(target);
        std::this_thread::sleep_for(milliseconds(100));
    }
    const std::size_t success = tries_now().size() - 1;
    ASSERT_EQ(success, backing_off.size());
    scan_until(success + 4, std::chrono::seconds(20));
    // The connect after the success, then 1 and 2 s.
    expect_gaps(gaps_s(tries_now(), success + 1), {1, 2});
    const std::string metrics = server.get("/metrics").body;
    EXPECT_GE(sample(metrics, "pelorin_server_connects_total{controller=\"" + peer.address() +
                                  " rack 0 slot 2 PG\"}"),
              11)
        << metrics;
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

}  // namespace
}  // namespace pelorin::e2e
