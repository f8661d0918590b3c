// The real environment on POSIX: files, output, clocks, the trace file and the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/line_reader.h"
#include "platform/system.h"

namespace pelorin {

namespace {

class FileLineSource : public ChunkedLineSource {
  public:
    explicit FileLineSource(int fd) : fd_(fd) {}
    ~FileLineSource() override { ::close(fd_); }
    FileLineSource(const FileLineSource&) = delete;
    FileLineSource& operator=(const FileLineSource&) = delete;

  protected:
    std::size_t read_chunk(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, size);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                return 0;  // an unreadable rest reads as the end of the file
            }
        }
    }

  private:
    int fd_;
};

class PosixTraceFile : public TraceFile {
  public:
    explicit PosixTraceFile(int fd) : fd_(fd) {}
    // Closing the descriptor releases the lock for the next run.
    ~PosixTraceFile() override { ::close(fd_); }
    PosixTraceFile(const PosixTraceFile&) = delete;
    PosixTraceFile& operator=(const PosixTraceFile&) = delete;

    void write(std::string_view bytes) override { write_all(fd_, bytes); }

    static void write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t done = ::write(fd, bytes.data(), bytes.size());
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                return;  // a full disk or closed pipe is not reported
            }
            bytes.remove_prefix(static_cast<std::size_t>(done));
        }
    }

  private:
    int fd_;
};

}  // namespace

struct SystemEnvironment::LoadedLibrary {
    void* handle = nullptr;
    S7Api api;
    ~LoadedLibrary() {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
};

void prepare_process() {
    // A monitor that stops reading must not kill the run before it cleans up.
    (void)std::signal(SIGPIPE, SIG_IGN);
}

// Here, where the library record is complete.
SystemEnvironment::SystemEnvironment(std::string path_file) : path_file_(std::move(path_file)) {}
SystemEnvironment::~SystemEnvironment() {
    flush_output();
}

void SystemEnvironment::flush_output() {
    PosixTraceFile::write_all(STDOUT_FILENO, output_);
    output_.clear();
}

std::string SystemEnvironment::current_directory() {
    std::string path(4096, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        path.resize(path.size() * 2);
    }
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

bool SystemEnvironment::is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<LineSource> SystemEnvironment::open_lines(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<FileLineSource>(fd);
}

std::unique_ptr<TraceFile> SystemEnvironment::create_trace_file(const std::string& path) {
    // Whoever can write into the installation directory must not make the
    // run write elsewhere: no link is followed, and a FIFO fails at once
    // without a reader instead of holding the run. No O_TRUNC: the file of a
    // run that still holds it must stay intact, so it is emptied only once
    // it is known to be ours.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        return nullptr;
    }
    // A second name would let the truncation reach a file kept elsewhere.
    struct stat info {};
    const bool own_file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (!own_file || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Writes block as on any file again; the flag only served the open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixTraceFile>(fd);
}

LocalTime SystemEnvironment::local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    return {parts.tm_hour,        parts.tm_min,     parts.tm_sec,
            parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

void SystemEnvironment::sleep_ms(int milliseconds) {
    flush_output();  // what is written stands before the pause
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string SystemEnvironment::program_directory() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const S7Api* SystemEnvironment::load_s7_library(const std::string& path) {
    auto library = std::make_unique<LoadedLibrary>();
    // Kept mapped to the end of the process: unmapping it at exit is work for nothing.
    library->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library->handle == nullptr) {
        return nullptr;
    }
    if (!bind_s7_api(library->api,
                     [&](const char* name) { return ::dlsym(library->handle, name); })) {
        return nullptr;
    }
    libraries_.push_back(std::move(library));
    return &libraries_.back()->api;
}

}  // namespace pelorin
