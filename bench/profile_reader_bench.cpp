// The profile reader and the selection on profiles of 10,000 to 1,000,000 lines, in memory: the
// time per line must not grow with the length. Target: at most 1.5 x from the shortest profile
// to the longest (kLinearLimit). And --check of a 20,000-line profile without a request: its
// reading and selecting of every line beside a run's reading and selecting of it, at most 1.5 x
// (kCheckLimit); the whole check with its table is printed beside them. Needs neither root nor
// the simulator.
//
//   build/bin/profile_reader_bench [--scale F] [--check]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/request.h"
#include "app/start.h"
#include "bench.hpp"
#include "platform/line_reader.h"
#include "profile/profile.h"
#include "profile/selection.h"

namespace {

using bench::Clock;
using bench::micros;
using bench::require;
using bench::Samples;

// The longest profile has 100 times the lines of the shortest, so time strictly linear in the
// length gives a ratio of 1, while quadratic time would give about 100.
constexpr double kLinearLimit = 1.5;  // per-line time, longest profile / shortest
constexpr double kCheckLimit = 1.5;   // --check's reading of every line / a run's reading

// An environment that has nothing: no files, no S7 library, no trace file, and a clock that stays
// at 0. MemoryInstallation overrides only the directory, the files and the output; for the rest it
// keeps these answers, so the check gets nothing from the disk or the real clock through it.
class NullEnvironment : public pelorin::Environment {
  public:
    std::string current_directory() override { return {}; }
    std::string base_path_file() override { return {}; }
    bool is_file(const std::string&) override { return false; }
    std::unique_ptr<pelorin::LineSource> open_lines(const std::string&) override { return nullptr; }
    std::unique_ptr<pelorin::TraceFile> create_trace_file(const std::string&) override {
        return nullptr;
    }
    void write_output(std::string_view) override {}
    pelorin::LocalTime local_time() override { return {}; }
    int64_t monotonic_ms() override { return 0; }
    void sleep_ms(int) override {}
    std::string program_directory() override { return {}; }
    const pelorin::S7Api* load_s7_library(const std::string&) override { return nullptr; }
};

// A profile of `lines` lines: the header, then variable lines of every area in turn (half of
// them merkers, in no order) and comments.
std::string long_profile(size_t lines) {
    // These are seven lines, which is why the loop below starts at 7: header and generated lines
    // together make exactly `lines`. A header line added here must move that start too.
    std::string text =
        "IP-Addr....: 127.0.0.200\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nSPS-Type...: S7-300\r\n"
        "SPS-ConTyp.: PG\r\nSPS-Profile: Bench\r\nDescription: Bench\r\n";
    // The seed is fixed, so each call with the same length builds the same text and runs can be
    // compared. The 32-bit state wraps around by design; unsigned overflow is well defined.
    uint32_t state = 12345;
    char line[128];
    for (size_t i = 7; i < lines; ++i) {
        state = state * 1664525u + 1013904223u;  // any spread of addresses will do
        // Addresses stay within 0 to 99999, the range both timed requests ask for
        // (Strt=0,To=99999), so no merker line falls outside the request. The shift drops the
        // lowest bits, which in a generator modulo 2^32 repeat after a short cycle.
        const unsigned address = (state >> 8) % 100000;
        const unsigned bit = (state >> 4) % 8;
        // Of any eight lines in a row, four are merkers (cases 0, 1, 4 and 6), three are other
        // variables and one is a comment. At 10,000 lines that makes 4,996 merker lines, well
        // above the 1,024 a run keeps.
        switch (i % 8) {
            case 0:
                std::snprintf(line, sizeof line, "* MW%u: Tank level %zu;l;Int", address, i);
                break;
            case 1:
                std::snprintf(line, sizeof line, "* MD%u: Energy %zu;kWh;Real", address, i);
                break;
            case 2:
                std::snprintf(line, sizeof line, "* DB5.DBW%u: Pressure %zu;bar", address, i);
                break;
            case 3:
                std::snprintf(line, sizeof line, "* E%u.%u: Door %zu", address, bit, i);
                break;
            case 4:
                std::snprintf(line, sizeof line, "* M%u.%u: Burner on %zu", address, bit, i);
                break;
            case 5:
                std::snprintf(line, sizeof line, "Pumps of the east wing, line %zu", i);
                break;
            case 6:
                std::snprintf(line, sizeof line, "* MB%u: Mode %zu;;Bcd", address, i);
                break;
            default:
                std::snprintf(line, sizeof line, "* A%u.%u: Valve %zu", address, bit, i);
                break;
        }
        text += line;
        text += "\r\n";
    }
    return text;
}

// Prints the table; true when the target is met.
bool time_profile_reader(const bench::Options& o) {
    struct Case {
        size_t lines;
        int reps;
    };
    // Shortest first and longest last: the growth below divides the last per-line time by the
    // first. The repetitions fall as the profiles get longer, to keep the long ones affordable.
    const std::vector<Case> cases = {{10000, 60}, {100000, 8}, {1000000, 3}};
    std::printf(
        "\n== profile reader and selection (parse_request, begin_selection, "
        "read_profile, end_selection)\n");
    std::printf(
        "request \"Bench.prf Merkers,Strt=0,To=99999\": half the lines are admitted, "
        "the first 1024 kept\n\n");
    std::printf("%9s %5s %11s %9s %9s\n", "lines", "reps", "median ms", "ns/line", "selected");
    NullEnvironment env;
    std::vector<double> per_line;
    for (const Case& c : cases) {
        const std::string text = long_profile(c.lines);
        Samples times;
        size_t selected = 0;
        for (int rep = 0; rep < o.scaled(c.reps); ++rep) {
            // Request, header and source are new in each repetition and made before the clock
            // starts, so each one reads the profile from its first line and their construction is
            // not timed.
            pelorin::Request request;
            request.request_line = "Bench.prf Merkers,Strt=0,To=99999";
            pelorin::ProfileHeader header;
            pelorin::MemoryLineSource source(text);
            const auto t0 = Clock::now();
            require(pelorin::parse_request(request), "parse_request");
            pelorin::SelectionState state = pelorin::begin_selection(request);
            pelorin::read_profile(source, header, state);
            const pelorin::Selection selection = pelorin::end_selection(state);
            // The clock stops while the state and the selection are still alive, so freeing them
            // is not counted.
            times.push_back(micros(Clock::now() - t0));
            selected = selection.variables.size();
            // The address shows that the header was read, and a full selection that enough lines
            // were admitted; a reader that stopped early would otherwise pass as a fast one.
            require(header.plc_address == "127.0.0.200" && selected == pelorin::kSelectionCapacity,
                    "the profile reader did not take the long profile");
        }
        const double ms = bench::median(times) / 1000;
        // Milliseconds to nanoseconds per line: 2 ms for 10,000 lines would be 200 ns.
        per_line.push_back(ms * 1e6 / static_cast<double>(c.lines));
        std::printf("%9zu %5zu %11.2f %9.1f %9zu\n", c.lines, times.size(), ms, per_line.back(),
                    selected);
    }
    const double growth = per_line.back() / per_line.front();
    const bool ok = growth <= kLinearLimit;
    std::printf("\nper-line time, %zu lines / %zu lines: %.2f (target <= %.2f: %s)\n",
                cases.back().lines, cases.front().lines, growth, kLinearLimit,
                ok ? "met" : "MISSED");
    return ok;
}

// An installation directory in memory: its kind file and one profile.
class MemoryInstallation final : public NullEnvironment {
  public:
    explicit MemoryInstallation(std::string profile) : profile_(std::move(profile)) {}

    std::string current_directory() override { return "/bench"; }
    // The paths are compared as exact text, so they must match what the program builds from
    // current_directory(), "/bench".
    bool is_file(const std::string& path) override {
        return path == "/bench/Pelorin.Kind" || path == "/bench/Bench.prf";
    }
    // Each call hands out a new source, so one installation serves all repetitions of the check.
    std::unique_ptr<pelorin::LineSource> open_lines(const std::string& path) override {
        if (path == "/bench/Pelorin.Kind") {
            return std::make_unique<pelorin::MemoryLineSource>(kKind);
        }
        if (path == "/bench/Bench.prf") {
            return std::make_unique<pelorin::MemoryLineSource>(profile_);
        }
        return nullptr;
    }
    // Only the number of bytes is kept, so the check's table costs no real output in the timing.
    void write_output(std::string_view bytes) override { written += bytes.size(); }

    std::size_t written = 0;

  private:
    static constexpr std::string_view kKind = "prtg\n";
    std::string profile_;
};

// Prints the figures; true when the target is met.
bool time_check(const bench::Options& o) {
    constexpr size_t kLines = 20000;
    const int reps = o.scaled(20);
    const std::string text = long_profile(kLines);
    Samples run_times;
    Samples read_times;
    Samples check_times;
    MemoryInstallation env(text);
    pelorin::Invocation invocation;
    // Only the profile's name, with no area after it: this is what makes the check take every
    // variable line.
    invocation.rest = {"Bench.prf"};
    // Run, start and whole check take turns within each repetition, so a slow spell of the machine
    // tends to touch all three medians.
    for (int rep = 0; rep < reps; ++rep) {
        pelorin::Request request;
        request.request_line = "Bench.prf Merkers,Strt=0,To=99999";
        pelorin::ProfileHeader header;
        pelorin::MemoryLineSource source(text);
        auto t0 = Clock::now();
        require(pelorin::parse_request(request), "parse_request");
        pelorin::SelectionState state = pelorin::begin_selection(request);
        pelorin::read_profile(source, header, state);
        const pelorin::Selection selection = pelorin::end_selection(state);
        run_times.push_back(micros(Clock::now() - t0));
        require(!selection.variables.empty(), "the run selected nothing");

        pelorin::Setup setup;
        pelorin::StartError err;
        // This times the whole of start(), including whatever it asks of the environment, and not
        // just the reading that the run above is timed for.
        t0 = Clock::now();
        require(pelorin::start(env, invocation, pelorin::Command::kCheck, &setup, &err),
                "the check did not start");
        read_times.push_back(micros(Clock::now() - t0));
        require(setup.selection.variables.size() > kLines / 2, "the check read too few lines");

        // Reset each time, so that the size test below judges this repetition alone: over 400,000
        // bytes, 20 for each line of the profile.
        env.written = 0;
        t0 = Clock::now();
        pelorin::check_profile(env, invocation);
        check_times.push_back(micros(Clock::now() - t0));
        require(env.written > kLines * 20, "the check listed too little");
    }
    const double run_ms = bench::median(run_times) / 1000;
    const double read_ms = bench::median(read_times) / 1000;
    const double check_ms = bench::median(check_times) / 1000;
    const double ratio = read_ms / run_ms;
    const bool ok = ratio <= kCheckLimit;
    std::printf("\n== --check without a request beside a run, %zu lines, medians of %zu\n\n",
                kLines, run_times.size());
    std::printf("run: reading and selecting                 %8.2f ms\n", run_ms);
    std::printf(
        "--check: reading and selecting every line  %8.2f ms  %.2f x (target <= %.2f: %s)\n",
        read_ms, ratio, kCheckLimit, ok ? "met" : "MISSED");
    // Printed for information only; the target applies to the ratio above.
    std::printf("--check: the whole check, with its table   %8.2f ms  %.2f x\n", check_ms,
                check_ms / run_ms);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::guarded("profile_reader_bench", [&] {
        // The callback refuses whatever parse does not know itself, so any other argument ends in
        // the usage message.
        const bench::Options o =
            bench::parse(argc, argv, "profile_reader_bench [--scale F] [--check]",
                         [](char**, int&) { return false; });
        // Both results are stored before they are combined; calling the two inside the && would
        // skip the second table when the first target is missed.
        const bool reader = time_profile_reader(o);
        const bool check = time_check(o);
        return bench::verdict(reader && check, o);
    });
}
