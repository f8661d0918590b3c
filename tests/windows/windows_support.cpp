// The Windows cases' folders and runs (processes: tests/support).
#include "windows_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace pelorin::windows {

namespace fs = std::filesystem;

namespace {

// A generous limit for the runner itself: wine's start under qemu, then the program's 60 s.
constexpr std::chrono::seconds kRunTimeout(90);

// The runner comes first and the program's own arguments last, so run_windows can split off the
// front as the executable.
std::vector<std::string> runner_argv(const std::string& program,
                                     const std::vector<std::string>& args) {
    // The runner's limit of 60 s is shorter than kRunTimeout, which leaves it 30 s to start up and
    // to end a hanging program itself.
    std::vector<std::string> argv = {PELORIN_WINE_RUNNER, "run", "-t", "60", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The running case's full name as a folder name: "Suite.Name_param".
std::string case_name(const std::string& arch) {
    // GoogleTest returns null when no test is running; the name then falls back to "case".
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "case";
    // Parameterised tests have slashes in their names, which would make nested folders. With the
    // build in front, a name becomes
    // "i686-Builds_TraceFileTest.HeldByAnotherProcessThenReplaced_i686".
    std::replace(name.begin(), name.end(), '/', '_');
    return arch + "-" + name;
}

}  // namespace

const std::vector<std::string>& arches() {
    static const std::vector<std::string> all = {"i686", "x86_64"};
    return all;
}

std::string other_arch(const std::string& arch) {
    return arch == "i686" ? "x86_64" : "i686";
}

std::string build_file(const std::string& arch, const std::string& name) {
    // Any name other than "i686" selects the x86_64 build, so callers should pass a value from
    // arches().
    return std::string(arch == "i686" ? PELORIN_WINDOWS_BUILD_I686 : PELORIN_WINDOWS_BUILD_X86_64) +
           "/bin/" + name;
}

std::string helper_file(const std::string& name) {
    return std::string(PELORIN_WINDOWS_HELPERS) + "/" + name;
}

const std::vector<std::string>& example_request() {
    static const std::vector<std::string> request = {"Boiler.prf", "Merkers,Strt=10,To=12"};
    return request;
}

std::vector<std::string> traced_request() {
    // A copy, because example_request() hands out one list shared by all callers.
    std::vector<std::string> args = example_request();
    args.push_back("Profiler.Prf");
    return args;
}

std::string trace_file_failed() {
    return crlf({"* Trace-File failed..."});
}

std::vector<std::string> trace_start(const std::string& address) {
    // The Params line is traced_request() joined with spaces, written out by hand; a change to the
    // example request has to be made here too.
    return {"hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22",
            "hh:mm:ss KWT Params: Boiler.prf Merkers,Strt=10,To=12 Profiler.Prf",
            "hh:mm:ss KWT IP=" + address + ",SPS=S7-315", "hh:mm:ss SPS Starting Connection...",
            "hh:mm:ss SPS Connection-Type: PG"};
}

std::string failed_connection_document(const std::string& error) {
    return crlf({"", "<Prtg>", "<Error>1</Error>",
                 "<Text>Unit Connection: SPS " + error + "</Text>", "", "", "</Prtg>", ""});
}

std::string failed_connection_trace(const std::string& address, const std::string& error) {
    std::vector<std::string> lines = trace_start(address);
    // Both failed attempts together leave one retry line and one error line, and the trace still
    // closes with the ending line.
    lines.insert(lines.end(), {"hh:mm:ss SPS Connection failed - Retry",
                               "hh:mm:ss SPS Unit Connection --> SPS " + error,
                               "hh:mm:ss SPS Ending Connection..."});
    return crlf(lines);
}

ExamplePlc::ExamplePlc()
    : process_(kSimAddresses, {"--config", std::string(PELORIN_EXAMPLES) + "/boiler-plc.json"}) {}

std::string drive_c() {
    const char* prefix = std::getenv("WINEPREFIX");
    // An unset, empty or relative value is refused, since a relative path would depend on the
    // directory the tests are started from.
    if (prefix == nullptr || *prefix != '/') {
        throw std::runtime_error("WINEPREFIX names no prepared prefix (wine32-run.sh setup)");
    }
    return std::string(prefix) + "/drive_c";
}

// The folder name depends only on the build and the running test. A second CaseFolder for the same
// build in one test would therefore delete and reuse the first one's folder.
CaseFolder::CaseFolder(const std::string& arch) : arch_(arch), name_(case_name(arch)) {
    // Checked before anything is created: create_directories would otherwise build a drive_c in a
    // prefix that was never set up.
    if (!fs::is_directory(drive_c() + "/windows")) {
        throw std::runtime_error("the prefix has no C: drive at " + drive_c());
    }
    // Clears what an aborted earlier run may have left. Unlike the destructor, this throws on
    // failure, so a case does not start on old files.
    fs::remove_all(unix_path(""));
    for (const char* file : {"pelorin.exe", "Quabrel.dll"}) {
        copy(build_file(arch, file), "pelorin");
    }
    for (const char* helper : {"file_holder.exe", "stdcall_caller.exe"}) {
        copy(helper_file(helper), "pelorin");
    }
}

CaseFolder::~CaseFolder() {
    // The overload with an error code keeps a failed removal from throwing, which in a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(unix_path(""), ignored);
}

std::string CaseFolder::unix_path(const std::string& relative) const {
    std::string unix_relative = relative;
    std::replace(unix_relative.begin(), unix_relative.end(), '\\', '/');
    // Either kind of slash is accepted. In a folder named "i686-case", "inst\Profiler.Trc" becomes
    // drive_c/i686-case/inst/Profiler.Trc; an empty path gives the folder itself, without a
    // trailing slash.
    return drive_c() + "/" + name_ + (relative.empty() ? "" : "/" + unix_relative);
}

std::string CaseFolder::windows_path(const std::string& relative) const {
    std::string path = "C:\\" + name_ + (relative.empty() ? "" : "\\" + relative);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void CaseFolder::copy(const std::string& file, const std::string& relative_dir) const {
    const fs::path dir = unix_path(relative_dir);
    fs::create_directories(dir);
    // Only the last part of the source path is kept, and an existing file is overwritten. A case
    // can thus put another Quabrel.dll over the one the constructor copied.
    fs::copy_file(file, dir / fs::path(file).filename(), fs::copy_options::overwrite_existing);
}

void make_installation(const std::string& unix_dir, const std::string& kind,
                       const std::string& address) {
    fs::create_directories(unix_dir);
    // With multiline, ^ matches at the start of any line. The match stops before CR or LF, so the
    // profile's line ends survive the replacement.
    static const std::regex ip_line(R"(^IP-Addr\.\.\.\.: [^\r\n]*)", std::regex::multiline);
    const std::string example = read_file(std::string(PELORIN_EXAMPLES) + "/install/Boiler.prf");
    // The address becomes part of a regex replacement format, where "$" has a special meaning; a
    // dotted address contains none.
    std::ofstream(unix_dir + "/Boiler.prf", std::ios::binary)
        << std::regex_replace(example, ip_line, "IP-Addr....: " + address);
    std::ofstream(unix_dir + "/Pelorin.Kind", std::ios::binary) << kind << "\r\n";
}

RunResult run_windows(const std::string& program, const std::vector<std::string>& args,
                      const std::string& unix_dir) {
    const std::vector<std::string> argv = runner_argv(program, args);
    return e2e::run_program(argv.front(), {argv.begin() + 1, argv.end()}, unix_dir, {},
                            kRunTimeout);
}

std::unique_ptr<support::Process> start_windows(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& unix_dir,
                                                const std::string& output_file) {
    support::Command command;
    command.argv = runner_argv(program, args);
    command.directory = unix_dir;
    command.stdout_file = output_file;
    return std::make_unique<support::Process>(command);
}

std::chrono::milliseconds startup_time(const CaseFolder& folder) {
    const std::string dir = folder.unix_path("startup");
    fs::create_directories(dir);
    // The folder gets a Pelorin.Kind but no profile, so the run measures little beyond starting
    // and ending.
    std::ofstream(dir + "/Pelorin.Kind", std::ios::binary) << "prtg\r\n";
    return run_windows(folder.program(), {"Missing.prf", "Merkers,Strt=10,To=12"}, dir).elapsed;
}

std::chrono::milliseconds ends_within(const CaseFolder& folder, std::chrono::milliseconds waits) {
    // With waits of 1000 ms and a measured start of 3000 ms the bound is 2 * 4000 + 2000 = 10000
    // ms. Each call runs the program once to measure.
    return 2 * (waits + startup_time(folder)) + std::chrono::milliseconds(2000);
}

bool wait_for_text(const std::string& path, const std::string& text,
                   std::chrono::milliseconds timeout) {
    const auto deadline = support::Clock::now() + timeout;
    for (;;) {
        // The file is read from the start each time, so text that arrives in several writes is
        // still found. Looking before checking the deadline gives at least one look, even with a
        // timeout of zero, and one more after the last sleep.
        if (read_file(path).find(text) != std::string::npos) {
            return true;
        }
        if (support::Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool exited_zero(const RunResult& run) {
    // The exit code is only meaningful after a normal exit, so WIFEXITED is tested first; a run
    // killed by a signal gives false.
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace pelorin::windows
