// The built program's --serve behind its web configuration, checked with curl: TLS with client
// certificates, logins that never reach a scan when refused, a file that stops the start, the
// file read again on SIGHUP, and the head's deadline and the scans kept under TLS and a flood
// of wrong passwords.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "serve_process.hpp"
#include "tls_support.h"

namespace pelorin::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `pelorin --dir DIR --serve 127.0.0.1:PORT --web-config FILE`, support's server process.
class TlsServer {
  public:
    TlsServer(const std::string& dir, const std::string& web_config)
        : process_(program_path(), dir, {"--web-config", web_config}) {}

    int port() const { return process_.port(); }
    std::string url(const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(port());
    }
    std::string log() const { return process_.log(); }

    // SIGHUP, then the log's next line about the web configuration.
    std::string reload() {
        const std::size_t before = count_of(log(), " web configuration ");
        ::kill(process_.pid(), SIGHUP);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            const std::string text = log();
            if (count_of(text, " web configuration ") > before) {
                const std::size_t at = text.rfind(" web configuration ");
                return text.substr(at, text.find('\n', at) - at);
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return "no line after SIGHUP: " + log();
    }

    int terminate() { return process_.terminate(); }

  private:
    support::ServeProcess process_;
};

struct CurlAnswer {
    int exit = -1;     // curl's exit code: 0 when an HTTP answer came
    int status = 0;    // the HTTP status, 0 without one
    std::string head;  // the answer's header lines
    std::string body;
    std::string err;
};

CurlAnswer curl(const std::vector<std::string>& args) {
    TempDir files;
    std::vector<std::string> all = {
        "-sS", "--max-time",           "20", "-D",          files.path() + "/head",
        "-o",  files.path() + "/body", "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult run = run_program("curl", all, files.path(), {}, std::chrono::seconds(30));
    CurlAnswer answer;
    answer.exit = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    answer.status = std::atoi(run.out.c_str());
    answer.head = read_file(files.path() + "/head");
    answer.body = read_file(files.path() + "/body");
    answer.err = run.err;
    return answer;
}

// The web configuration for `certs`: the server's certificate, clients checked against the
// CA, and `users`' lines under basic_auth_users.
std::string tls_config(const TestCertificates& certs, const std::string& users,
                       const std::string& server = "server", const std::string& ca = "ca") {
    return "tls_server_config:\n  cert_file: " + certs.crt(server) +
           "\n  key_file: " + certs.key(server) + "\n  client_ca_file: " + certs.crt(ca) +
           "\n  client_auth_type: RequireAndVerifyClientCert\nbasic_auth_users:\n" + users;
}

// A profile of a controller that refuses at once: a scan that ran answers quickly and logs it.
void add_refusing_unit(const Installation& site) {
    site.profile("Unit.prf", {"Description: Unit", "IP-Addr....: 127.0.0.1:1", "SPS-Rack...: 0",
                              "SPS-Slot...: 2", "SPS-Timeout: 5", "Merkers", "* MW10: A"});
}

const char* const kScan = "/scan?profile=Unit.prf&request=Merkers,Strt%3D10,To%3D12";

TEST(ServeTls, CurlPassesOnlyTheRightCertificateAndLogin) {
    const TestCertificates certs;
    const Installation site("prometheus");
    add_refusing_unit(site);
    TempDir files;
    // bob's hash as the README makes it, with Apache's htpasswd ("$2y$").
    const RunResult htpasswd =
        run_program("htpasswd", {"-nbBC", "4", "bob", "builder"}, files.path());
    ASSERT_EQ(htpasswd.status, 0) << htpasswd.err;
    const std::string bob = htpasswd.out.substr(0, htpasswd.out.find_first_of("\r\n"));
    ASSERT_EQ(bob.rfind("bob:$2y$04$", 0), 0U) << bob;
    const std::string config =
        files.write("web.yml", tls_config(certs, "  alice: " + bcrypt_hash("wonderland") +
                                                     "\n  bob: \"" + bob.substr(4) + "\"\n"));
    TlsServer server(site.dir(), config);
    const std::vector<std::string> ca = {"--cacert", certs.crt("ca")};
    const std::vector<std::string> client = {"--cert", certs.crt("client"), "--key",
                                             certs.key("client")};
    const std::vector<std::string> stranger = {"--cert", certs.crt("stranger"), "--key",
                                               certs.key("stranger")};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b,
                   const std::vector<std::string>& c = {}) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    const std::vector<std::string> right = {"-u", "alice:wonderland"};

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;  // 0: no HTTP answer at all
        bool scanned;
    };
    const std::vector<Case> cases = {
        {"right certificate and login", with(with(ca, client, right), {server.url() + kScan}), 200,
         true},
        {"htpasswd's hash", with(with(ca, client, {"-u", "bob:builder"}), {server.url() + kScan}),
         200, true},
        {"wrong password",
         with(with(ca, client, {"-u", "alice:Wonderland"}), {server.url() + kScan}), 401, false},
        {"another user's password",
         with(with(ca, client, {"-u", "bob:wonderland"}), {server.url() + kScan}), 401, false},
        {"unknown user", with(with(ca, client, {"-u", "carol:wonderland"}), {server.url() + kScan}),
         401, false},
        {"no login", with(ca, client, {server.url() + kScan}), 401, false},
        {"a scheme other than Basic",
         with(with(ca, client, {"-H", "Authorization: Bearer wonderland"}), {server.url() + kScan}),
         401, false},
        {"metrics without login", with(ca, client, {server.url() + "/metrics"}), 401, false},
        {"healthy without login", with(ca, client, {server.url() + "/-/healthy"}), 200, false},
        {"client certificate of another CA",
         with(with(ca, stranger, right), {server.url() + kScan}), 0, false},
        {"no client certificate", with(ca, right, {server.url() + kScan}), 0, false},
        {"plain HTTP to the TLS port", with(right, {server.url("http") + kScan}), 400, false},
    };
    for (const Case& c : cases) {
        const std::size_t scans_before = count_of(server.log(), " scan profile=");
        const CurlAnswer answer = curl(c.args);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.err << answer.head;
        if (c.status == 0) {
            EXPECT_NE(answer.exit, 0) << c.what;
        }
        if (c.status == 401) {
            EXPECT_NE(answer.head.find("WWW-Authenticate: Basic realm=\"pelorin\""),
                      std::string::npos)
                << c.what << ": " << answer.head;
        }
        if (c.status == 400) {
            EXPECT_NE(answer.body.find("HTTP request to an HTTPS server"), std::string::npos)
                << c.what << ": " << answer.body;
        }
        EXPECT_EQ(count_of(server.log(), " scan profile=") - scans_before, c.scanned ? 1U : 0U)
            << c.what << ": " << server.log();
    }
    const CurlAnswer scan = curl(with(with(ca, client, right), {server.url() + kScan}));
    EXPECT_NE(scan.body.find("pelorin_up{profile=\"Unit\",request=\"Merkers,Strt=10,To=12\"} 0"),
              std::string::npos)
        << scan.body;
    // The refused handshakes are in the log, each with its client and cause.
    const std::string log = server.log();
    EXPECT_EQ(count_of(log, " TLS handshake from 127.0.0.1:"), 3U) << log;
    EXPECT_EQ(count_of(log, " failed: an HTTP request to the HTTPS server"), 1U) << log;
    // The index page's scrape configuration asks for HTTPS.
    const CurlAnswer index = curl(with(with(ca, client, right), {server.url() + "/"}));
    EXPECT_NE(index.body.find("metrics_path: /scan\n    scheme: https\n"), std::string::npos)
        << index.body;
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

TEST(ServeTls, AFileThatCannotBeTakenStopsTheStartWithExit2) {
    const TestCertificates certs;
    const Installation site("prometheus");
    add_refusing_unit(site);
    TempDir files;
    const std::string hash = bcrypt_hash("wonderland");
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown key", "basic_auth_users:\n  alice: " + hash + "\nlisten: 0.0.0.0\n",
         "unknown key \"listen\""},
        {"misspelt basic_auth_user", "basic_auth_user:\n  alice: " + hash + "\n",
         "did you mean \"basic_auth_users\"?"},
        {"missing certificate",
         "tls_server_config:\n  cert_file: " + files.path() +
             "/missing.crt\n  key_file: " + certs.key("server") + "\n",
         "missing.crt"},
        {"password that is no bcrypt hash", "basic_auth_users:\n  alice: wonderland\n",
         "no bcrypt hash"},
        {"key of another certificate",
         "tls_server_config:\n  cert_file: " + certs.crt("server") +
             "\n  key_file: " + certs.key("client") + "\n",
         "is not the key of cert_file"},
        {"no YAML", "basic_auth_users: [alice\n", "not valid YAML"},
    };
    for (const Case& c : cases) {
        const std::string config = files.write("web.yml", c.text);
        const RunResult run = run_program(
            program_path(),
            {"--dir", site.dir(), "--serve", "127.0.0.1:" + std::to_string(support::free_port()),
             "--web.config.file=" + config},
            site.dir(), {}, std::chrono::seconds(20));
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2)
            << c.what << ": " << support::describe_status(run.status);
        EXPECT_NE(run.err.find("pelorin: web configuration: " + config), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.err.find("listening"), std::string::npos) << c.what << ": " << run.err;
    }
    // The option alone, without the server.
    const RunResult alone = run_program(program_path(), {"--web-config", "web.yml", "Unit.prf"},
                                        site.dir(), {}, std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(alone.status) && WEXITSTATUS(alone.status) == 2)
        << support::describe_status(alone.status);
    EXPECT_NE(alone.err.find("--web-config is taken only with --serve"), std::string::npos)
        << alone.err;
}

TEST(ServeTls, SighupTakesAGoodFileAndKeepsTheOldOneOnABadOne) {
    const TestCertificates certs;
    certs.make_server("server2", "other-ca");
    const Installation site("prometheus");
    add_refusing_unit(site);
    TempDir files;
    const std::string path =
        files.write("web.yml", tls_config(certs, "  alice: " + bcrypt_hash("first") + "\n"));
    TlsServer server(site.dir(), path);
    auto status = [&](const std::string& password, const std::string& ca) {
        return curl({"--cacert", certs.crt(ca), "--cert", certs.crt("client"), "--key",
                     certs.key("client"), "-u", "alice:" + password, server.url() + "/metrics"})
            .status;
    };
    ASSERT_EQ(status("first", "ca"), 200) << server.log();

    // A new password and a new server certificate, from another CA.
    files.write("web.yml",
                tls_config(certs, "  alice: " + bcrypt_hash("second") + "\n", "server2", "ca"));
    EXPECT_NE(server.reload().find("reloaded from " + path), std::string::npos) << server.log();
    EXPECT_EQ(status("second", "other-ca"), 200) << server.log();
    EXPECT_EQ(status("first", "other-ca"), 401);
    EXPECT_EQ(status("second", "ca"), 0);  // the old certificate is gone

    // Files that cannot be taken: each keeps the one in force, and the log says why.
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    const std::vector<Case> bad = {
        {"a password in the clear", tls_config(certs, "  alice: third\n", "server2", "ca"),
         "no bcrypt hash"},
        {"a misspelt key", "basic_auth_user:\n  alice: " + bcrypt_hash("third") + "\n",
         "unknown key \"basic_auth_user\""},
        {"TLS turned off", "basic_auth_users:\n  alice: " + bcrypt_hash("third") + "\n",
         "turning TLS off needs a restart"},
    };
    for (const Case& c : bad) {
        files.write("web.yml", c.text);
        const std::string line = server.reload();
        EXPECT_NE(line.find("not reloaded, the one in force stays: " + path), std::string::npos)
            << c.what << ": " << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << c.what << ": " << line;
        EXPECT_EQ(status("second", "other-ca"), 200) << c.what;
        EXPECT_EQ(status("third", "other-ca"), 401) << c.what;
    }
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

// A TLS client that completes the handshake, then sends its head a byte every half second.
struct SlowTls {
    bool handshake = false;
    std::string answer;
    int64_t closed_after_ms = -1;
};

SlowTls send_slowly_over_tls(int port, const std::string& ca, int seconds) {
    SlowTls result;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    const int fd = connect_to(port);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const auto start = Clock::now();
    result.handshake = SSL_connect(ssl) == 1;
    const std::string head = "GET /-/healthy HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; result.handshake && i < seconds * 2; ++i) {
        if (SSL_write(ssl, &head[static_cast<std::size_t>(i) % head.size()], 1) <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 500) > 0) {
            char chunk[512];
            int got = 0;
            while ((got = SSL_read(ssl, chunk, sizeof chunk)) > 0) {
                result.answer.append(chunk, static_cast<std::size_t>(got));
            }
            result.closed_after_ms = ms_since(start);
            break;
        }
    }
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return result;
}

TEST(ServeTls, TheHeadDeadlineHoldsUnderTlsAndWrongPasswordsStarveNoScan) {
    const TestCertificates certs;
    const Installation site("prometheus");
    add_refusing_unit(site);
    TempDir files;
    // No client certificate asked; a user whose checks are slow, as in production.
    const std::string config = files.write(
        "web.yml", "tls_server_config:\n  cert_file: " + certs.crt("server") +
                       "\n  key_file: " + certs.key("server") +
                       "\nbasic_auth_users:\n  alice: " + bcrypt_hash("wonderland", 12) + "\n");
    TlsServer server(site.dir(), config);
    const std::vector<std::string> base = {"--cacert", certs.crt("ca")};
    auto scan = [&](const std::string& password) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-u", "alice:" + password, server.url() + kScan});
        return curl(args);
    };
    // The right login checked once, then kept.
    ASSERT_EQ(scan("wonderland").status, 200) << server.log();

    // A client that never finishes its handshake, and one that trickles its head.
    auto stalled = std::async(std::launch::async, [&server] {
        const int fd = connect_to(server.port());
        const std::string hello("\x16\x03\x01\x00\xff\x01", 6);  // a ClientHello's first bytes
        (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        const auto start = Clock::now();
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        int64_t closed = -1;
        while (ms_since(start) < 40000 && ::poll(&entry, 1, 40000) > 0) {
            if (::recv(fd, &byte, 1, 0) <= 0) {
                closed = ms_since(start);
                break;
            }
        }
        ::close(fd);
        return closed;
    });
    auto slow = std::async(std::launch::async, [&server, &certs] {
        return send_slowly_over_tls(server.port(), certs.crt("ca"), 40);
    });

    // A flood of wrong passwords, each a slow check.
    std::vector<std::future<CurlAnswer>> flood;
    for (int i = 0; i < 24; ++i) {
        flood.push_back(std::async(std::launch::async,
                                   [&scan, i] { return scan("guess" + std::to_string(i)); }));
    }
    std::this_thread::sleep_for(milliseconds(300));
    // The kept login needs no check: neither the server's metrics nor a scan wait for the
    // flood's (a scan of this unit takes a second alone).
    for (const std::string target : {"/metrics", "/metrics", kScan}) {
        const auto start = Clock::now();
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-u", "alice:wonderland", server.url() + target});
        const CurlAnswer answer = curl(args);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.err;
        EXPECT_LT(ms_since(start), 6000) << target;
    }
    for (auto& guess : flood) {
        const int status = guess.get().status;
        EXPECT_TRUE(status == 401 || status == 503) << status;
    }
    const int64_t stalled_ms = stalled.get();
    EXPECT_GT(stalled_ms, 0);
    // The head's 10 s, with room for the busy machine, well before either client gives up.
    EXPECT_LE(stalled_ms, 25000);
    const SlowTls trickled = slow.get();
    EXPECT_TRUE(trickled.handshake);
    EXPECT_GT(trickled.closed_after_ms, 0);
    EXPECT_LE(trickled.closed_after_ms, 25000);
    EXPECT_EQ(trickled.answer.rfind("HTTP/1.1 408 ", 0), 0U) << trickled.answer;
    EXPECT_EQ(server.terminate(), 0) << server.log();
}

}  // namespace
}  // namespace pelorin::e2e
