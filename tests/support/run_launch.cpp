// Starts a program as a child of its own and writes the child's peak resident memory (KiB) into
// a file; support::run_for_peak_memory starts it. A child started straight from a benchmark
// inherits the benchmark's own peak, since the kernel carries the peak of the memory an exec
// replaces over to the new program, and the benchmark's is larger than this launcher's.
//
//   run_launch RSS_FILE PROGRAM [ARGS...]
//
// Exits with the child's status; standard input, output and directory pass to the child.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_launch RSS_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("run_launch: fork");
        return 2;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        std::perror("run_launch: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("run_launch: wait4");
            return 2;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(out) != 0) {
        std::perror("run_launch: RSS file");
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
