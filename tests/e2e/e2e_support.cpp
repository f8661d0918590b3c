// The end-to-end tests' processes, installations, simulator and listeners.
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pelorin::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Listeners of the tests' own take ports chosen by the kernel on this address.
constexpr const char* kListenerAddress = "127.0.0.199";

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A socket bound to a free port of the listener address; its "address:port".
int bound_socket(std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw system_error("socket");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    ::inet_pton(AF_INET, kListenerAddress, &local.sin_addr);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        throw system_error(std::string("bind to ") + kListenerAddress);
    }
    address = std::string(kListenerAddress) + ":" + std::to_string(ntohs(local.sin_port));
    return fd;
}

}  // namespace

std::string program_path() {
    return PELORIN_E2E_PROGRAM;
}
std::string library_path() {
    return PELORIN_E2E_LIBRARY;
}

std::vector<std::string> at_address(std::vector<std::string> lines, const std::string& address) {
    for (std::string& line : lines) {
        for (auto at = line.find('@'); at != std::string::npos;
             at = line.find('@', at + address.size())) {
            line.replace(at, 1, address);
        }
    }
    return lines;
}

Installation::Installation(const std::string& kind) {
    root_.write("Pelorin.Kind", kind + "\n");
}

void Installation::profile(const std::string& name, const std::vector<std::string>& lines) const {
    root_.write(name, lf(lines));
}

std::string Installation::trace() const {
    return read_file(dir() + "/Profiler.Trc");
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const std::vector<std::string>& extra_env,
                      std::chrono::milliseconds timeout) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw system_error("pipe");
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw system_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const auto started = Clock::now();
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }

    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = started + timeout;
    bool timed_out = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throw system_error("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (timed_out) {
        throw std::runtime_error(program + " did not end within " +
                                 std::to_string(timeout.count()) + " ms; its output so far:\n" +
                                 result.out);
    }
    return result;
}

RunResult run_pelorin(const Installation& site, const std::vector<std::string>& args) {
    return run_program(program_path(), args, site.dir());
}

bool ended_cleanly(const RunResult& run) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && run.err.empty();
}

Simulator::Simulator(const std::string& json) {
    const std::string config = dir_.write("plc.json", json);
    process_ = std::make_unique<peer::PeerProcess>(kSimAddresses,
                                                   std::vector<std::string>{"--config", config});
}

std::string mask_trace(const std::string& trace) {
    static const std::regex time_of_day(R"(^\d\d:\d\d:\d\d )", std::regex::multiline);
    static const std::regex clock(R"(^(hh:mm:ss PDU Date/Time: )\d\d\.\d\d\.\d\d \d\d:\d\d\r$)",
                                  std::regex::multiline);
    const std::string masked = std::regex_replace(trace, time_of_day, "hh:mm:ss ");
    return std::regex_replace(masked, clock, "$1DD.MM.YY hh:mm\r");
}

RefusingPort::RefusingPort() {
    fd_ = bound_socket(address_);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

SilentListener::SilentListener() {
    fd_ = bound_socket(address_);
    // Non-blocking, so that counting stops at an empty queue.
    if (::listen(fd_, 16) != 0 || ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
        ::close(fd_);
        throw system_error("listen");
    }
}

SilentListener::~SilentListener() {
    for (const int fd : taken_) {
        ::close(fd);
    }
    ::close(fd_);
}

int SilentListener::connections() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;  // queue empty
        }
        taken_.push_back(fd);
    }
    return static_cast<int>(taken_.size());
}

}  // namespace pelorin::e2e
