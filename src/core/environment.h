// The only way the run reaches the operating system. main() wires the real
// one; tests wire temporary directories, captured output, a fixed clock and
// an in-process S7 library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/s7_api.h"

namespace pelorin {

class LineSource {
  public:
    virtual ~LineSource() = default;
    // The next line without its line end; false at the end of the file.
    virtual bool next(std::string& line) = 0;
};

class TraceFile {
  public:
    virtual ~TraceFile() = default;
    virtual void write(std::string_view bytes) = 0;
};

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The date, for comparing the controller's clock with this machine's.
    int year = 1970;
    int month = 1;
    int day = 1;
};

class Environment {
  public:
    virtual ~Environment() = default;

    virtual std::string current_directory() = 0;
    // The file whose last line is the base path of the installation search.
    virtual std::string base_path_file() = 0;
    // True only for an existing regular file; a directory does not count.
    virtual bool is_file(const std::string& path) = 0;
    // Null when the file cannot be opened.
    virtual std::unique_ptr<LineSource> open_lines(const std::string& path) = 0;
    // Creates the file anew, held by this process alone until it is released;
    // null when it cannot be created or another process holds it.
    virtual std::unique_ptr<TraceFile> create_trace_file(const std::string& path) = 0;
    virtual void write_output(std::string_view bytes) = 0;
    virtual LocalTime local_time() = 0;
    // Milliseconds since the process started, on a clock that never jumps.
    virtual int64_t monotonic_ms() = 0;
    virtual void sleep_ms(int milliseconds) = 0;
    // The directory of the running program, where its S7 library lies.
    virtual std::string program_directory() = 0;
    // Null when the library or one of its functions cannot be loaded. The
    // table stays valid for the life of the environment.
    virtual const S7Api* load_s7_library(const std::string& path) = 0;
};

}  // namespace pelorin
