// A run's environment for tests: real files in a temporary directory,
// captured standard output, a fixed clock, pauses that only count, and the
// scripted S7 library.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/setup.h"
#include "platform/system.h"
#include "scripted_plc.h"
#include "test_files.hpp"

namespace pelorin::testing {

using support::at_address;
using support::count_of;
using support::crlf;
using support::example_document;
using support::fixture_lines;
using support::lf;
using support::read_file;
using support::TempDir;
using support::without_batch_lines;

class TestEnvironment : public SystemEnvironment {
  public:
    TestEnvironment() : SystemEnvironment(std::string()) {}

    std::string start_dir;
    std::string path_file = "/nonexistent/Prtg_Path.Txt";
    std::string out;
    LocalTime now{12, 34, 56, 2021, 12, 31};
    // The monotonic clock: tests drive it, and every pause moves it on.
    int64_t clock_ms = 0;
    int slept_ms = 0;
    std::string program_dir = "/opt/pelorin";
    bool library_present = true;
    // Whether the library offers Cli_ReadMultiVars.
    bool multi_read_present = false;
    // Whether the library offers Cli_GetPlcStatus.
    bool plc_status_present = true;
    // Whether the library offers the list of requests kept in flight together.
    bool list_present = false;
    std::vector<std::string> loaded_paths;

    std::string current_directory() override { return start_dir; }
    std::string base_path_file() override { return path_file; }
    void write_output(std::string_view bytes) override { out.append(bytes); }
    LocalTime local_time() override { return now; }
    int64_t monotonic_ms() override { return clock_ms; }
    void sleep_ms(int milliseconds) override {
        slept_ms += milliseconds;
        clock_ms += milliseconds;
    }
    std::string program_directory() override { return program_dir; }
    const S7Api* load_s7_library(const std::string& path) override {
        loaded_paths.push_back(path);
        if (!library_present) {
            return nullptr;
        }
        return &ScriptedPlc::api_for(multi_read_present, plc_status_present, list_present);
    }
};

// An installation directory of `kind` with one profile, and a run in it.
struct Installation {
    explicit Installation(const std::string& kind = "prtg");

    TempDir root;
    std::string dir;
    TestEnvironment env;
    ScriptedPlc plc;

    void profile(const std::string& name, const std::string& text) const;
    // Standard output of one run; its exit code goes to `exit_code`.
    std::string run(const std::vector<std::string>& arguments);
    int exit_code = -1;
    std::string trace_text() const;
};

// One scan of the selected variables `items` under a request for data block `block`, in the
// flavour of `kind`: the document, the trace without its three opening lines, and whether an
// error entry was written.
struct Scanned {
    std::string document;
    std::string trace;
    bool error = false;
};
Scanned scan_items(Installation& site, const std::vector<std::string>& items, int32_t block = -1,
                   InstallKind kind = InstallKind::kPrtg);

// The whole output of the variable loop over `items` in an installation of `kind`, the merkers
// holding `bytes` from byte 8 on.
std::string output_of(const std::vector<std::string>& items, const std::vector<uint8_t>& bytes,
                      const std::string& kind = "prtg");
// One variable read through the whole loop, in the XML flavour: the text of its <Value>.
std::string value_of(const std::string& item, const std::vector<uint8_t>& bytes);

// A read channel as the scan loop gives it to the output.
Channel channel_of(std::string name, std::string value, std::string unit, bool is_float = false);

// A row of a value table: a selected variable, the bytes it reads, the <Value> it gives.
struct ValueCase {
    const char* item;
    std::vector<uint8_t> bytes;
    const char* value;
};

inline void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.item << " -> " << c.value;
}

}  // namespace pelorin::testing
