// Child processes of the tests and the benchmarks: started with posix_spawn, their output
// collected or read line by line, ended by their own process ID and nothing broader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace support {

using Clock = std::chrono::steady_clock;

// What a child is started with. Standard input is /dev/null unless piped; standard output and
// error are the caller's unless piped (or, for standard output, written into a file).
struct Command {
    std::vector<std::string> argv;  // argv[0] without a '/' is looked up on PATH
    std::string directory;          // empty: the caller's
    std::vector<std::string> env;   // NAME=value entries that replace or add to the caller's
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    bool pipe_stderr = false;
    std::string stdout_file;  // when not empty, created or emptied and written instead
};

// "exited with status N", "was killed by signal N".
std::string describe_status(int status);

class Process {
  public:
    // Throws std::runtime_error when it cannot be started.
    explicit Process(const Command& command);
    // Stops it when it still runs.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    int stdout_fd() const { return stdout_fd_; }
    int stderr_fd() const { return stderr_fd_; }

    // Helpers announce that they serve with a first line "ready ...".
    enum class Ready { kReady, kEnded, kTimedOut };
    // Reads its standard output until a line beginning with "ready " (put into `line`), the end
    // of the output, or the deadline.
    Ready wait_ready(Clock::time_point deadline, std::string& line);
    // The next line of its piped standard output, without its line end; kReady when there is one.
    Ready read_line(Clock::time_point deadline, std::string& line);
    // Writes the line and a line end to its piped standard input; false when it cannot.
    bool write_line(const std::string& line);

    // Waits as long as it runs; returns the status as waitpid gives it.
    int wait();
    // Closes its standard input, on which the helpers end, and waits `grace`; then SIGTERM and,
    // 3 s later, SIGKILL. Returns the status; called again, returns the same.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL at once, then the status.
    int kill();

  private:
    void close_pipes();

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    int status_ = 0;
    std::string buffer_;  // standard output read past the last line taken
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // as waitpid gives it
    std::chrono::milliseconds elapsed{0};
};

// Runs the command to its end with both outputs collected (whatever it says about piping them).
// Throws when it does not end within `timeout`; it is killed then.
RunResult run(Command command, std::chrono::milliseconds timeout);

// Runs the command to its end through the run_launch helper, which alone can tell the command's
// own peak resident memory. Gives the status (as waitpid gives it) and that peak in KiB.
struct PeakMemory {
    int status = -1;
    long max_rss_kib = 0;
};
PeakMemory run_for_peak_memory(Command command);

}  // namespace support
