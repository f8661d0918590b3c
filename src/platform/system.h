// The real environment of this platform.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"

namespace pelorin {

class SystemEnvironment : public Environment {
  public:
    // `path_file` is the file whose last line is the base path of the installation search.
    explicit SystemEnvironment(std::string path_file);
    ~SystemEnvironment() override;
    SystemEnvironment(const SystemEnvironment&) = delete;
    SystemEnvironment& operator=(const SystemEnvironment&) = delete;

    std::string current_directory() override;
    std::string base_path_file() override;
    bool is_file(const std::string& path) override;
    std::unique_ptr<LineSource> open_lines(const std::string& path) override;
    std::unique_ptr<TraceFile> create_trace_file(const std::string& path) override;
    void write_output(std::string_view bytes) override;
    LocalTime local_time() override;
    int64_t monotonic_ms() override;
    void sleep_ms(int milliseconds) override;
    std::string program_directory() override;
    const S7Api* load_s7_library(const std::string& path) override;

  private:
    void flush_output();
    // Fills the table through `symbol`; false when a required function is missing.
    static bool bind_s7_api(S7Api& api, const std::function<void*(const char*)>& symbol);

    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    struct LoadedLibrary;
    std::string path_file_;
    std::string output_;
    std::vector<std::unique_ptr<LoadedLibrary>> libraries_;
};

// Process-wide settings a run needs before anything is written.
void prepare_process();

}  // namespace pelorin
