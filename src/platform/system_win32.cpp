// The real environment on Windows: files, output, clocks, the trace file and the library.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <utility>

#include "platform/line_reader.h"
#include "platform/system.h"

namespace pelorin {

namespace {

class HandleLineSource : public ChunkedLineSource {
  public:
    explicit HandleLineSource(HANDLE handle) : handle_(handle) {}
    ~HandleLineSource() override { CloseHandle(handle_); }
    HandleLineSource(const HandleLineSource&) = delete;
    HandleLineSource& operator=(const HandleLineSource&) = delete;

  protected:
    std::size_t read_chunk(char* buffer, std::size_t size) override {
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
            return 0;  // an unreadable rest reads as the end of the file
        }
        return got;
    }

  private:
    HANDLE handle_;
};

void write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD done = 0;
        const DWORD chunk =
            static_cast<DWORD>(bytes.size() > 0x10000000 ? 0x10000000 : bytes.size());
        if (!WriteFile(handle, bytes.data(), chunk, &done, nullptr) || done == 0) {
            return;  // a full disk or closed pipe is not reported
        }
        bytes.remove_prefix(done);
    }
}

class Win32TraceFile : public TraceFile {
  public:
    explicit Win32TraceFile(HANDLE handle) : handle_(handle) {}
    ~Win32TraceFile() override { CloseHandle(handle_); }
    Win32TraceFile(const Win32TraceFile&) = delete;
    Win32TraceFile& operator=(const Win32TraceFile&) = delete;

    void write(std::string_view bytes) override { write_all(handle_, bytes); }

  private:
    HANDLE handle_;
};

}  // namespace

struct SystemEnvironment::LoadedLibrary {
    HMODULE handle = nullptr;
    S7Api api;
    ~LoadedLibrary() {
        if (handle != nullptr) {
            FreeLibrary(handle);
        }
    }
};

void prepare_process() {
    // CR LF is written as given, never doubled.
    _setmode(_fileno(stdout), _O_BINARY);
    // Nobody sits at a monitor's probe: a library that fails to load must not
    // wait for a click on an error box, it must end the run with error 1009.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// Here, where the library record is complete.
SystemEnvironment::SystemEnvironment(std::string path_file) : path_file_(std::move(path_file)) {}
SystemEnvironment::~SystemEnvironment() {
    flush_output();
}

void SystemEnvironment::flush_output() {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), output_);
    output_.clear();
}

std::string SystemEnvironment::current_directory() {
    const DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) {
        return {};
    }
    std::string path(size, '\0');
    const DWORD length = GetCurrentDirectoryA(size, path.data());
    path.resize(length < size ? length : 0);
    return path;
}

bool SystemEnvironment::is_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::unique_ptr<LineSource> SystemEnvironment::open_lines(const std::string& path) {
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<HandleLineSource>(handle);
}

std::unique_ptr<TraceFile> SystemEnvironment::create_trace_file(const std::string& path) {
    // Others may read while this run writes; a second writer is refused.
    // OPEN_ALWAYS rather than CREATE_ALWAYS, and the reparse point itself
    // rather than its target: nothing is emptied before it is known to be
    // a plain file of this directory.
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // A link, a device or pipe, or a second name would let the truncation
    // reach something kept elsewhere.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool own_file =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        info.nNumberOfLinks == 1;
    if (!own_file || SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<Win32TraceFile>(handle);
}

LocalTime SystemEnvironment::local_time() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wHour, now.wMinute, now.wSecond, now.wYear, now.wMonth, now.wDay};
}

void SystemEnvironment::sleep_ms(int milliseconds) {
    flush_output();  // what is written stands before the pause
    Sleep(static_cast<DWORD>(milliseconds));
}

std::string SystemEnvironment::program_directory() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

const S7Api* SystemEnvironment::load_s7_library(const std::string& path) {
    auto library = std::make_unique<LoadedLibrary>();
    // A full path, and the library's own dependencies searched beside it and
    // in the system only: no DLL is picked up from the current directory.
    library->handle = LoadLibraryExA(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library->handle == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Windows 7 before KB2533623 knows no search flags: then the library's
        // own folder first and the usual order for its dependencies.
        library->handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (library->handle == nullptr) {
        return nullptr;
    }
    if (!bind_s7_api(library->api, [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(library->handle, name));
        })) {
        return nullptr;
    }
    libraries_.push_back(std::move(library));
    return &libraries_.back()->api;
}

}  // namespace pelorin
