// Starts the PLC simulator and helper scripts as child processes on free loopback addresses.
#include "peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

// Runs node as a child process wired to two pipes, either as a long-lived server held by a
// PeerProcess or as a script whose whole output is collected. Both go through spawn_node, then
// read the child's output against a steady-clock deadline that an interrupted or partial wait does
// not extend. A server counts as started once it prints a line beginning with "ready "; exit
// status 3 before that moves the constructor on to the next address, and other outcomes throw.
// Ending a child goes through wait_until first and terminate if that runs out, so the exit status
// is collected.
extern char** environ;

namespace peer {
namespace {

using Clock = std::chrono::steady_clock;

// Mirrors the simulator's exit status for "address and port taken".
constexpr int kExitAddressInUse = 3;

// Turns a waitpid status into a phrase that follows a subject, as in "the script " plus "exited
// with status 3". The raw status is not the exit code, so it has to be unpacked with the W macros
// first.
std::string describe_status(int status) {
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended (status " + std::to_string(status) + ")";
}

// Rounds down to whole milliseconds, so 0.9 ms left already counts as expired. A passed deadline
// gives 0 and not a negative number, which poll would take as "wait without limit".
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the child to end until the deadline; true and its status when it did.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    // A pidfd becomes readable when the child ends; without one (old kernels) poll waitpid.
    const long pidfd = syscall(SYS_pidfd_open, pid, 0);
    for (;;) {
        // Asking before looking at the clock means a child that has already ended is collected
        // even when the deadline has passed on entry.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            break;
        const int left = remaining_ms(deadline);
        if (left == 0) {
            if (pidfd >= 0)
                close(static_cast<int>(pidfd));
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{static_cast<int>(pidfd), POLLIN, 0};
            // The result is not needed: after readiness, timeout or a signal, the loop asks
            // waitpid again and recomputes the time left.
            poll(&p, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        }
    }
    if (pidfd >= 0)
        close(static_cast<int>(pidfd));
    return true;
}

// Ends the child for good: SIGTERM, a short grace, then SIGKILL.
int terminate(pid_t pid) {
    int status = 0;
    // The child has not been waited for yet, so its pid cannot have been reused, even if it has
    // just ended by itself.
    kill(pid, SIGTERM);
    if (wait_until(pid, Clock::now() + std::chrono::seconds(3), status))
        return status;
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no deadline; it is repeated only
    // when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The parent's ends of the two pipes plus the pid. Nothing here closes or reaps by itself: whoever
// receives a Child must do both.
struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
};

// Starts `node ARGS...` (node from PATH) with pipes on its standard input and output; its
// standard error stays ours, so whatever node says lands in the test's output.
Child spawn_node(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends out of this and later children. A child holding a copy
    // of in[1] would keep the input open, and closing stdin_fd would then not be seen as end of
    // file.
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry close-on-exec, so the child keeps exactly these as
    // its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> argv_text{"node"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, which must therefore stay alive and unchanged until the
    // spawn call returns.
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Child child;
    const int rc = posix_spawnp(&child.pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. If the parent kept out[1] open, reading out[0] would never
    // reach end of file after the child ended.
    close(in[0]);
    close(out[1]);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("cannot start node (Node.js 20 on PATH is needed): " +
                                 std::string(strerror(rc)));
    }
    child.stdin_fd = in[1];
    child.stdout_fd = out[0];
    return child;
}

// Reads from fd until `line` holds a whole line, the pipe ends, or the deadline passes.
enum class ReadResult { kLine, kEnd, kTimeout };
// Text after the newline stays in buffer for the next call: a chunk "a\nready x\n" gives "a" now
// and "ready x" next time without another read. Buffered lines are handed out even after the
// deadline, while an unfinished last line is not reported when the pipe ends.
ReadResult read_line(int fd, Clock::time_point deadline, std::string& buffer, std::string& line) {
    for (;;) {
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return ReadResult::kLine;
        }
        const int left = remaining_ms(deadline);
        if (left == 0)
            return ReadResult::kTimeout;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadResult::kEnd;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

std::string sim_directory() {
    return PELORIN_SIM_DIR;
}

std::string peer_directory() {
    return PELORIN_PEER_DIR;
}

// Called before the first spawn, so a missing addon is reported with the way to install it and not
// as a node failure at start.
void require_peer_installed() {
    // The built addon, not just the package: npm may have skipped its build.
    const std::string addon =
        sim_directory() + "/node_modules/node-snap7/build/Release/node_snap7.node";
    struct stat st {};
    if (stat(addon.c_str(), &st) != 0) {
        throw std::runtime_error(
            "the PLC simulator is not installed (" + addon +
            " is missing): run scripts/install-sim.sh as root, which builds node-snap7 in " +
            sim_directory());
    }
}

PeerProcess::PeerProcess(AddressRange range, const std::vector<std::string>& area_args,
                         std::chrono::milliseconds ready_timeout) {
    require_peer_installed();
    const auto deadline = Clock::now() + ready_timeout;
    for (int i = 0; i < range.count; ++i) {
        const std::string address = "127.0.0." + std::to_string(range.first + i);
        if (try_start(address, area_args, deadline)) {
            address_ = address;
            return;
        }
    }
    throw std::runtime_error("port 102 is taken on every address from 127.0.0." +
                             std::to_string(range.first) + " to 127.0.0." +
                             std::to_string(range.first + range.count - 1));
}

// Finds a free address by letting the simulator try to take it, which leaves no gap between a
// check and its use. Returns false only for a taken address.
bool PeerProcess::try_start(const std::string& address, const std::vector<std::string>& area_args,
                            Clock::time_point deadline) {
    std::vector<std::string> args{sim_directory() + "/plc_sim.js", "--address", address};
    args.insert(args.end(), area_args.begin(), area_args.end());
    const Child child = spawn_node(args);
    pid_ = child.pid;
    stdin_fd_ = child.stdin_fd;
    stdout_fd_ = child.stdout_fd;

    std::string buffer;
    std::string line;
    for (;;) {
        const ReadResult r = read_line(stdout_fd_, deadline, buffer, line);
        if (r == ReadResult::kLine && line.rfind("ready ", 0) == 0)
            return true;
        if (r == ReadResult::kLine)
            continue;
        if (r == ReadResult::kTimeout) {
            // Throwing here leaves the constructor, so the destructor will not run; the child has
            // to be stopped before each throw.
            const int status = stop();
            throw std::runtime_error("the PLC simulator on " + address +
                                     " sent no \"ready\" line in time; it " +
                                     describe_status(status));
        }
        const int status = stop();
        if (WIFEXITED(status) && WEXITSTATUS(status) == kExitAddressInUse) {
            pid_ = -1;
            return false;
        }
        throw std::runtime_error("the PLC simulator on " + address + " " + describe_status(status) +
                                 " before it was ready (its messages are above)");
    }
}

// May be called again: once the child is collected, pid_ is -1 and later calls return the stored
// status.
int PeerProcess::stop() {
    if (stdin_fd_ >= 0) {
        // End of input is the only request to exit the child gets before the five seconds pass, so
        // it must come before the wait.
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        status_ = wait_until(pid_, Clock::now() + std::chrono::seconds(5), status)
                      ? status
                      : terminate(pid_);
        pid_ = -1;
    }
    // Closed after the child has ended, so its last writes do not meet a broken pipe.
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
    return status_;
}

PeerProcess::~PeerProcess() {
    stop();
}

// Returns the script's standard output unaltered, final newline included. The timeout spans both
// the reading and the exit, and a signal or nonzero status throws, discarding the output.
std::string run_node_script(const std::string& script, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) {
    std::vector<std::string> all{peer_directory() + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    const Child child = spawn_node(all);
    // The script gets no input; one that reads it sees end of file at once.
    close(child.stdin_fd);
    const auto deadline = Clock::now() + timeout;
    std::string output;
    for (;;) {
        const int left = remaining_ms(deadline);
        pollfd p{child.stdout_fd, POLLIN, 0};
        // With no time left poll is skipped and treated as timed out, so a script that keeps
        // writing cannot run past its limit.
        const int ready = left == 0 ? 0 : poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            close(child.stdout_fd);
            terminate(child.pid);
            throw std::runtime_error(script + " did not finish within " +
                                     std::to_string(timeout.count()) + " ms");
        }
        char chunk[4096];
        const ssize_t n = read(child.stdout_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(chunk, static_cast<size_t>(n));
    }
    close(child.stdout_fd);
    int status = 0;
    // Output can end before the process does, so the script gets whatever time remains to exit
    // before it is terminated.
    if (!wait_until(child.pid, deadline, status))
        status = terminate(child.pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(script + " " + describe_status(status));
    }
    return output;
}

}  // namespace peer
