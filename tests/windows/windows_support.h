// What the Windows cases share: the two builds, a folder of each case's own on the prefix's C:
// drive, installation directories in it, and Windows programs started through the wine runner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.hpp"

namespace pelorin::windows {

// The simulator addresses of this suite (127.0.0.210-229); the others use 100-199.
constexpr support::AddressRange kSimAddresses{210, 20};

using e2e::crlf;
using e2e::example_document;
using e2e::mask_trace;
using e2e::read_file;
using support::RunResult;

// The builds, i686 (the release) first.
const std::vector<std::string>& arches();
std::string other_arch(const std::string& arch);
// The test name of a case run for each build: the build.
struct ArchName {
    std::string operator()(const ::testing::TestParamInfo<std::string>& row) const {
        return row.param;
    }
};
// A built Windows file: "pelorin.exe", "Quabrel.dll" of the build, or a helper of this suite
// ("file_holder.exe", "stdcall_caller.exe", "standin-NAME/Quabrel.dll").
std::string build_file(const std::string& arch, const std::string& name);
std::string helper_file(const std::string& name);

// The example request, and the document run against the simulator of examples/boiler-plc.json.
const std::vector<std::string>& example_request();

// The example request with the trace file Profiler.Prf asked for.
std::vector<std::string> traced_request();
// What a traced run prints when it cannot have its trace file.
std::string trace_file_failed();
// The first lines of a masked trace of the traced example request to `address`, up to the
// connection type.
std::vector<std::string> trace_start(const std::string& address);
// The document and masked trace of a traced example request whose connection failed twice
// with the library's `error` text.
std::string failed_connection_document(const std::string& error);
std::string failed_connection_trace(const std::string& address, const std::string& error);

// The simulator serving examples/boiler-plc.json.
class ExamplePlc {
  public:
    ExamplePlc();
    const std::string& address() const { return process_.address(); }

  private:
    support::PeerProcess process_;
};

// A folder of the running case below C:\, named after it, made afresh and removed at the end.
// It holds the build's program and library, with the helpers, in "pelorin".
class CaseFolder {
  public:
    explicit CaseFolder(const std::string& arch);
    ~CaseFolder();
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    const std::string& arch() const { return arch_; }
    // The place of a relative path below the folder, seen from Linux and from Windows.
    std::string unix_path(const std::string& relative) const;
    std::string windows_path(const std::string& relative) const;
    // The program in "pelorin", as Windows names it.
    std::string program() const { return windows_path("pelorin\\pelorin.exe"); }
    // Copies a file into a folder below this one (made when missing).
    void copy(const std::string& file, const std::string& relative_dir) const;

  private:
    std::string arch_;
    std::string name_;
};

// The C: drive of the prefix (WINEPREFIX).
std::string drive_c();

// An installation directory: the example profile pointed at `address`, and Pelorin.Kind.
void make_installation(const std::string& unix_dir, const std::string& kind,
                       const std::string& address);

// Runs a Windows program (as Windows names it) in a Unix directory of the prefix, through the
// runner, with its time limit of 60 s.
RunResult run_windows(const std::string& program, const std::vector<std::string>& args,
                      const std::string& unix_dir);
// Starts one and leaves it running; its standard output goes into `output_file`.
std::unique_ptr<support::Process> start_windows(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& unix_dir,
                                                const std::string& output_file);

// How long the case's build takes, here and now, to start and end under the emulator: a run
// that ends at once (its profile is missing), in a folder of its own.
std::chrono::milliseconds startup_time(const CaseFolder& folder);

// The upper bound for a run that must end and not hang, whose own waits (time-outs, pauses,
// its time limit) take `waits`: twice those and twice the start-up measured now, and 2 s. It
// holds on a busy machine; the document and the trace say exactly which wait ended the run.
std::chrono::milliseconds ends_within(const CaseFolder& folder, std::chrono::milliseconds waits);

// Waits up to `timeout` for the file to hold `text`.
bool wait_for_text(const std::string& path, const std::string& text,
                   std::chrono::milliseconds timeout);

// True for a run that ended with exit code 0.
bool exited_zero(const RunResult& run);

// Text without its CRs: what a Windows program prints, compared as Linux lines.
std::string without_cr(std::string text);

}  // namespace pelorin::windows
