// Child processes for the tests and the benchmarks.
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

// Spawns child processes, talks to them over pipes and reaps them. A Process holds the child's ID
// and the parent's pipe ends; pid_ is positive only while the child is not yet reaped, and a
// closed or unused descriptor is -1, so stop, wait and kill can be called again and return the
// stored status. Lines are cut from buffer_, which keeps what was read beyond the last one. run
// and run_for_peak_memory build on Process to take a command to its end, the first collecting its
// output under a timeout, the second reading a figure its launcher leaves in a file.
extern char** environ;

namespace support {
namespace {

// Never negative, because poll would take a negative time as no limit. Fractions are cut off, so
// 0.4 ms left gives 0, which callers treat as expired.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the child to end until the deadline; true and its status when it did.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    // A pidfd becomes readable when the child ends; without one (old kernels) poll waitpid.
    const long pidfd = syscall(SYS_pidfd_open, pid, 0);
    bool ended = false;
    for (;;) {
        // Asked before the deadline is looked at, so a child that has already ended is reaped even
        // when no time is left.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as no such child, also counts as ended and leaves status
        // as the caller set it.
        if (r == pid || (r < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        const int left = remaining_ms(deadline);
        if (left == 0)
            break;
        if (pidfd >= 0) {
            pollfd p{static_cast<int>(pidfd), POLLIN, 0};
            // The result is not needed: whether the child ended, time ran out or a signal came,
            // the next waitpid and deadline check decide.
            poll(&p, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        }
    }
    if (pidfd >= 0)
        close(static_cast<int>(pidfd));
    return ended;
}

int wait_forever(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged until the spawn is
// done. The closing null marks the end of the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// The caller's environment with `extra` (NAME=value) set over it.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env(extra);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The '=' is kept in the name, so an extra "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=1" alone. An entry without '=' gives an empty name, which matches the first
        // extra, and is left out.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return x.compare(0, name.size(), name) == 0;
        });
        if (!replaced)
            env.push_back(entry);
    }
    return env;
}

// A pipe whose ends are closed in the child, except where dup2 puts them.
void open_pipe(int fds[2]) {
    // Setting the flag as the pipe is made leaves no moment in which a spawn on another thread
    // could inherit an end. A stray copy of a write end would keep its reader from seeing the end
    // of the data.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
}

// Storing -1 makes a second close do nothing, on which the constructor's clean-up and close_pipes
// rely.
void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

// On Linux a raw status of 768 (3 * 256) reads "exited with status 3", and 9 reads "was killed by
// signal 9".
std::string describe_status(int status) {
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended (status " + std::to_string(status) + ")";
}

Process::Process(const Command& command) {
    // Parent and child ends of the pipes asked for: [stream][0 read, 1 write].
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const bool wanted[3] = {command.pipe_stdin, command.pipe_stdout, command.pipe_stderr};
    const auto close_all = [&] {
        for (auto& p : pipes) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    // The destructor does not run for an object whose constructor throws, so pipes already opened
    // are closed here.
    try {
        for (int i = 0; i < 3; ++i) {
            if (wanted[i])
                open_pipe(pipes[i]);
        }
    } catch (...) {
        close_all();
        throw;
    }
    posix_spawn_file_actions_t actions;
    // The child carries these actions out in the order added, before the program starts.
    posix_spawn_file_actions_init(&actions);
    if (command.pipe_stdin)
        posix_spawn_file_actions_adddup2(&actions, pipes[0][0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A pipe takes precedence over stdout_file; with neither, no action is added and the child
    // shares the caller's output.
    if (command.pipe_stdout)
        posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDOUT_FILENO);
    else if (!command.stdout_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, command.stdout_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (command.pipe_stderr)
        posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
    // Added last, so a relative stdout_file is opened from the caller's directory, while a
    // relative program path containing '/' is resolved from the new one.
    if (!command.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());

    // spawn wants writable char pointers and the command is const, hence copies that live until
    // the spawn returns.
    std::vector<std::string> argv_text = command.argv;
    std::vector<std::string> env_text;
    if (!command.env.empty())
        env_text = environment(command.env);
    const std::vector<char*> argv = pointers(argv_text);
    const std::vector<char*> envp = pointers(env_text);
    char* const* env = command.env.empty() ? environ : envp.data();
    // "node" is searched for on PATH; "/opt/tool" or "./tool" is used as it stands.
    const int rc = argv_text.at(0).find('/') == std::string::npos
                       ? posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env)
                       : posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up the child's ends. If it kept the write end of standard output,
    // read would not report the end after the child is gone.
    close_fd(pipes[0][0]);
    close_fd(pipes[1][1]);
    close_fd(pipes[2][1]);
    // The spawn functions return the error number rather than setting errno. pid_ is reset because
    // its value is unspecified after a failure, and stop() would act on a positive one.
    if (rc != 0) {
        pid_ = -1;
        close_all();
        throw std::runtime_error("cannot start " + command.argv[0] + ": " + std::strerror(rc));
    }
    stdin_fd_ = pipes[0][1];
    stdout_fd_ = pipes[1][0];
    stderr_fd_ = pipes[2][0];
}

// Can block for about 8 s with a child that ignores both its closed input and SIGTERM: 5 s of
// grace, then 3 s more. Once the child is reaped it returns at once.
Process::~Process() {
    stop();
}

void Process::close_pipes() {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

// Lines before the announcement are dropped, and one deadline covers them all. The prefix is six
// characters including the space, so callers can take substr(6) after kReady.
Process::Ready Process::wait_ready(Clock::time_point deadline, std::string& line) {
    for (;;) {
        const Ready got = read_line(deadline, line);
        if (got != Ready::kReady || line.rfind("ready ", 0) == 0)
            return got;
    }
}

Process::Ready Process::read_line(Clock::time_point deadline, std::string& line) {
    for (;;) {
        // The buffer is searched before the clock is read, so a line already received is returned
        // even past the deadline. With "a\nb" buffered, "a" is returned and "b" waits for its line
        // end.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return Ready::kReady;
        }
        const int left = remaining_ms(deadline);
        if (left == 0)
            return Ready::kTimedOut;
        // Without a pipe the descriptor is -1, which poll skips, so the call ends as kTimedOut.
        pollfd p{stdout_fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A last piece without a line end stays in buffer_ and is not returned; a read error also
        // counts as the end.
        if (n <= 0)
            return Ready::kEnded;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool Process::write_line(const std::string& line) {
    // A child that has ended makes the write fail rather than end the caller.
    static const bool ignoring = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignoring;
    const std::string bytes = line + "\n";
    size_t done = 0;
    // A pipe may accept only part of the bytes, so the loop goes on from where the last write
    // stopped.
    while (done < bytes.size()) {
        const ssize_t n = write(stdin_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Piped output must have been read to its end beforehand, as run does: a child blocked on a full
// pipe does not end, and there is no deadline here.
int Process::wait() {
    if (pid_ > 0) {
        status_ = wait_forever(pid_);
        pid_ = -1;
    }
    close_pipes();
    return status_;
}

int Process::stop(std::chrono::milliseconds grace) {
    close_fd(stdin_fd_);
    // Guards against signalling an ID that was already reaped, which the system may have given to
    // another process.
    if (pid_ > 0) {
        int status = 0;
        if (wait_until(pid_, Clock::now() + grace, status)) {
            status_ = status;
        } else {
            ::kill(pid_, SIGTERM);
            if (wait_until(pid_, Clock::now() + std::chrono::seconds(3), status)) {
                status_ = status;
            } else {
                ::kill(pid_, SIGKILL);
                status_ = wait_forever(pid_);
            }
        }
        pid_ = -1;
    }
    close_pipes();
    return status_;
}

// The signal goes first so that the wait without a deadline can finish; for a child already reaped
// it just gives the stored status.
int Process::kill() {
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    return wait();
}

RunResult run(Command command, std::chrono::milliseconds timeout) {
    command.pipe_stdout = true;
    command.pipe_stderr = true;
    // Taken before the spawn, so both the timeout and the elapsed time include starting the
    // program.
    const auto started = Clock::now();
    Process child(command);
    RunResult result;
    // Both outputs are polled together: reading one to its end first could hang while the child is
    // blocked writing to the full pipe of the other.
    pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = started + timeout;
    bool timed_out = false;
    // Ends when both pipes are closed by every holder, so a grandchild that inherited them can
    // keep the loop going until the timeout.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int left = remaining_ms(deadline);
        if (left == 0) {
            timed_out = true;
            break;
        }
        const int ready = poll(fds, 2, left);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0)
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                fds[i].fd = -1;  // the process closes it
        }
    }
    // The child is reaped on either path before the timeout is reported, so nothing is still
    // running when the exception leaves.
    result.status = timed_out ? child.kill() : child.wait();
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (timed_out) {
        throw std::runtime_error(command.argv[0] + " did not end within " +
                                 std::to_string(timeout.count()) + " ms; its output so far:\n" +
                                 result.out);
    }
    return result;
}

PeakMemory run_for_peak_memory(Command command) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char path[] = "/tmp/pelorin-rss-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp: " + std::string(std::strerror(errno)));
    // Only the name is needed, since run_launch opens the file itself.
    close(fd);
    // {"/bin/prog", "a"} becomes {launcher, path, "/bin/prog", "a"}, which is why the error below
    // names argv[2]. The launcher uses execv, so the program needs its path; PATH is not searched.
    command.argv.insert(command.argv.begin(), {PELORIN_RUN_LAUNCH, path});
    PeakMemory peak;
    Process child(command);
    // The launcher writes the file after its own child ends, so reading has to wait for it. A
    // non-zero status is returned, not thrown: a program that cannot be executed gives 127.
    peak.status = child.wait();
    std::FILE* file = std::fopen(path, "r");
    // False for an empty file too, as when the launcher failed before writing its number.
    const bool read = file != nullptr && std::fscanf(file, "%ld", &peak.max_rss_kib) == 1;
    if (file != nullptr)
        std::fclose(file);
    unlink(path);
    if (!read)
        throw std::runtime_error("run_launch gave no peak memory for " + command.argv[2] + " (it " +
                                 describe_status(peak.status) + ")");
    return peak;
}

}  // namespace support
