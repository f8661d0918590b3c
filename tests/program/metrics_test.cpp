// The Prometheus and Influx flavours in-process: whole runs of every ending, the value forms,
// escaping, clashing label sets, LF line ends and the exit code.
#include "output/metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

#include "app/check.h"
#include "app/invocation.h"
#include "core/text.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// Arguments shared by most whole runs: the profile file and a request for merkers 10 to 12. In the
// boiler profile that range holds two variables, MW10 "Tank level" and MW12 "Pump state", so a
// case with these arguments expects two channels whenever the run gets as far as its variables.
const std::vector<std::string> kMerkers = {"Boiler.prf", "Merkers,Strt=10,To=12"};

std::vector<std::string> boiler_lines(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = at_address(fixture_lines("Boiler.prf"), "192.0.2.10");
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

// An installation of `kind` with the boiler profile; MW10 holds 1200, MW12 3, and the run ends
// 12 ms after the start of the process.
struct MetricsSite : Installation {
    // The body runs after the base class has set up the installation, so a test can still change
    // the controller's memory, the clock or the files between construction and the run.
    explicit MetricsSite(const std::string& kind,
                         const std::vector<std::string>& profile_lines = boiler_lines())
        : Installation(kind) {
        profile("Boiler.prf", lf(profile_lines));
        // Bytes 0 to 63 exist and read as zero unless set below. Tests shrink this area to make a
        // read fail: with 12 bytes left, MW10 still fits in bytes 10 and 11, but MW12 gets
        // "Address out of range".
        plc.areas['M'] = std::vector<uint8_t>(64, 0);
        // Words are stored high byte first: 0x04 in byte 10 and 0xB0 in byte 11 give 4 * 256 + 176
        // = 1200. Read as a single byte, MB10 is therefore 4, which the names test expects.
        plc.areas['M'][10] = 0x04;
        plc.areas['M'][11] = 0xB0;
        // Byte 12 stays zero, so the word at 12 is 0x0003 = 3.
        plc.areas['M'][13] = 0x03;
        // This is the source of the 0.012 seconds in the expected durations. A run that pauses for
        // a second before writing its output shows 1.012 instead.
        env.clock_ms = 12;
    }
    // Closing the descriptor also gives up the lock taken on it, so the lock lasts as long as the
    // site and covers the whole run.
    ~MetricsSite() {
        if (held_fd >= 0) {
            ::close(held_fd);
        }
    }
    // A copy would hold the same descriptor number and close it a second time, by when the number
    // might belong to another file.
    MetricsSite(const MetricsSite&) = delete;
    MetricsSite& operator=(const MetricsSite&) = delete;

    // A value of -1 means that nothing is held, and the destructor then closes nothing. A failed
    // open stores -1 too, so it needs no case of its own.
    int held_fd = -1;  // a file the test keeps locked through the run
};

// Splits at LF and drops it. A carriage return would stay at the end of its line, and a last line
// without LF would look the same as one with it, which is why expect_lf_lines looks at the raw
// text.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The sample lines of an exposition: its comment lines are pinned by the example document.
std::vector<std::string> samples_of(const std::string& out) {
    std::vector<std::string> samples;
    for (const std::string& line : lines_of(out)) {
        // Searching backwards from position 0 can match only at the start of the line, so a "# "
        // inside a label value doesn't remove a sample.
        if (line.rfind("# ", 0) != 0) {
            samples.push_back(line);
        }
    }
    return samples;
}

// The two halves of the line end rule: no carriage return anywhere, and an LF after the last line.
void expect_lf_lines(const std::string& out) {
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // This has to come before back(), which is undefined on an empty string. A failed ASSERT
    // leaves just this helper; the calling test carries on with its own checks.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
}

// Unlike the cases below, this compares the complete output, comment lines included, with the
// example document of the kind. A change in the wording or order of those comment lines shows up
// here, since samples_of removes them elsewhere.
TEST(MetricsRun, ExampleDocumentsByteForByteWithLfAndExitZero) {
    // The list holds character pointers, but the loop variable is a std::string, so later
    // comparisons of kind compare the text and not the pointers.
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        MetricsSite site(kind);
        EXPECT_EQ(run_command(site.env, kMerkers), 0);
        EXPECT_EQ(site.env.out, example_document(kind));
        expect_lf_lines(site.env.out);
    }
}

// --- every ending of a run ----------------------------------------------------------------

constexpr int kRefused = 0x00010000;

// One way a run can end, with the output expected from both flavours. The test builds a fresh site
// for each flavour and applies the setup to each, so the two runs share no state.
struct EndingCase {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    std::vector<std::string> profile;  // empty: the boiler profile
    // Runs after the site is built and before the command. It may be nullptr, which gives an empty
    // function that the test skips.
    std::function<void(MetricsSite&)> setup;
    // An element that is exactly "KIND" is replaced by the flavour under test, so one row can pass
    // --kind for both.
    std::vector<std::string> arguments;
    std::vector<std::string> prometheus;  // sample lines; "@" stands for the installation
    // All lines of the output, not a selection, since the Influx run is compared without
    // filtering. "@" is replaced here as well.
    std::vector<std::string> influx;
};

// GoogleTest finds this by the type of the parameter and uses it in its messages. Without it a
// failure would dump the bytes of the struct.
void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the lines by value and changes its own copy, so the table row stays usable for the second
// flavour.
std::vector<std::string> placed(std::vector<std::string> lines, const std::string& dir) {
    for (std::string& line : lines) {
        // Only the first "@" of a line is replaced. A row that needs the directory twice in one
        // line would keep the second "@" and fail to match.
        if (const auto at = line.find('@'); at != std::string::npos) {
            line.replace(at, 1, dir);
        }
    }
    return lines;
}

// Empty because the site depends on the flavour, which changes inside the test body; the class
// just ties the parameter type to the suite.
class MetricsEnding : public ::testing::TestWithParam<EndingCase> {};

// The exit code is 0 for every row, including those where the controller refuses or the start
// fails: the failure is carried by the up, read_ok and error data instead of the process status.
TEST_P(MetricsEnding, EveryChannelAndEntryAsDataAndExitZero) {
    const EndingCase& c = GetParam();
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        // An empty profile in the row selects the plain boiler profile, so a row cannot ask for a
        // profile without any lines.
        MetricsSite site(kind, c.profile.empty() ? boiler_lines() : c.profile);
        if (c.setup) {
            c.setup(site);
        }
        std::vector<std::string> arguments = c.arguments;
        // Works on a copy, because the row is const and the second flavour needs the placeholder
        // again.
        std::replace(arguments.begin(), arguments.end(), std::string("KIND"), kind);
        EXPECT_EQ(run_command(site.env, arguments), 0);
        const std::string& out = site.env.out;
        expect_lf_lines(out);
        if (kind == "prometheus") {
            // The lists are compared whole and in order, so an extra, missing or moved sample
            // fails as well as a wrong one. The full output is added to the message because the
            // comparison shows just the filtered lines.
            EXPECT_EQ(samples_of(out), placed(c.prometheus, site.dir)) << out;
        } else {
            EXPECT_EQ(lines_of(out), placed(c.influx, site.dir)) << out;
        }
    }
}

// Makes the trace file unavailable to the run. A flock lock belongs to the open file description,
// not to the process, so a second open of the same file conflicts with it even though test and run
// share one process.
void hold_trace_file(MetricsSite& site) {
    const std::string path = site.root.write("install/Profiler.Trc", "another run\r\n");
    // Stored in the site at once, so the destructor closes the descriptor even if taking the lock
    // fails below.
    site.held_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(site.held_fd, 0);
    // The file is new and has no other holder, so the lock is granted at once. The ASSERT leaves
    // this helper, not the test, and the run would then go on without a lock in its way.
    ASSERT_EQ(::flock(site.held_fd, LOCK_EX), 0);
}

// The rows are the program's lines, each whole.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Runs, MetricsEnding,
    ::testing::Values(
        EndingCase{
            "FailedRead",
            {},
            [](MetricsSite& s) { s.plc.areas['M'].resize(12); },
            kMerkers,
            {R"(pelorin_value{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW10",channel="Tank level",unit="l"} 1200)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW10",channel="Tank level"} 1)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW12",channel="Pump state"} 0)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=10,To=12"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=10,To=12"} 0.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW12",message="MW-Read: SPS CPU : Address out of range"} 1)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=10\,To\=12,address=MW10,channel=Tank\ level,unit=l value=1200,read_ok=true)",
             R"(pelorin,profile=Boiler,request=Merkers\,Strt\=10\,To\=12,address=MW12,channel=Pump\ state read_ok=false,error="MW-Read: SPS CPU : Address out of range")",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=10\,To\=12 up=true,duration=0.012,errors=1i)"}},
        // The variables left unread have no entry of their own; the one entry is the run's.
        EndingCase{
            "TimeLimit",
            {},
            [](MetricsSite& s) {
                // The hook keeps a reference to the site, which works because the site lives in
                // the test body until after the run.
                s.plc.on_call = [&s](const std::string& call) {
                    if (call == "GetPlcDateTime") {
                        // Moves the clock during the date and time call, before either variable
                        // has been read. Hence both read_ok samples are 0, the entry counts 2
                        // variables, and the duration is 43.000 rather than 0.012. The connection
                        // itself succeeded, so up stays 1.
                        s.env.clock_ms = 43000;
                    }
                };
            },
            kMerkers,
            {R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW10",channel="Tank level"} 0)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW12",channel="Pump state"} 0)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=10,To=12"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=10,To=12"} 43.000)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=10,To=12",address="",message="Run time limit of 45 s reached: 2 variables not read"} 1)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=10\,To\=12,address=MW10,channel=Tank\ level,unit=l read_ok=false)",
             R"(pelorin,profile=Boiler,request=Merkers\,Strt\=10\,To\=12,address=MW12,channel=Pump\ state read_ok=false)",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=10\,To\=12 up=true,duration=43.000,errors=1i,error="Run time limit of 45 s reached: 2 variables not read")"}},
        EndingCase{
            "UnusableLineNotRead",
            boiler_lines({"* MW14: Odd;;Type=int"}),
            nullptr,
            {"Boiler.prf", "Merkers,Strt=12,To=14"},
            {R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW12",channel="Pump state"} 3)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW12",channel="Pump state"} 1)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW14",channel="Odd"} 0)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=12,To=14"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=12,To=14"} 0.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW14",message="Variable MW14: Odd;;Type=int: option Type=int invalid, not read"} 1)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=14,address=MW12,channel=Pump\ state value=3,read_ok=true)",
             R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=14,address=MW14,channel=Odd read_ok=false,error="Variable MW14: Odd;;Type=int: option Type=int invalid, not read")",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=12\,To\=14 up=true,duration=0.012,errors=1i)"}},
        // The retry's pause of a second falls within the run. Every variable still has its
        // read_ok, so an alert on it fires through an outage; the entry is the run's.
        EndingCase{
            "NoController",
            {},
            [](MetricsSite& s) {
                // Two refusals, for the first attempt and its retry. The pause between them adds 1
                // s to the 12 ms on the clock, which gives the expected 1.012.
                s.plc.results["ConnectTo"] = {kRefused, kRefused};
                // The leading blank belongs to the text: the entry puts "SPS" directly in front of
                // it, which yields "SPS TCP : Connection refused".
                s.plc.error_texts[kRefused] = " TCP : Connection refused";
            },
            kMerkers,
            {R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW10",channel="Tank level"} 0)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=10,To=12",address="MW12",channel="Pump state"} 0)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=10,To=12"} 0)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=10,To=12"} 1.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=10,To=12",address="",message="Unit Connection: SPS TCP : Connection refused"} 1)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=10\,To\=12,address=MW10,channel=Tank\ level,unit=l read_ok=false)",
             R"(pelorin,profile=Boiler,request=Merkers\,Strt\=10\,To\=12,address=MW12,channel=Pump\ state read_ok=false)",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=10\,To\=12 up=false,duration=1.012,errors=1i,error="Unit Connection: SPS TCP : Connection refused")"}},
        // A line that could never be read keeps its entry, as when the controller answers.
        EndingCase{
            "NoControllerAndAnUnusableLine",
            boiler_lines({"* MW14: Odd;;Type=int"}),
            [](MetricsSite& s) {
                // Both kinds of entry meet here. The connection's entry comes first with an empty
                // address, then the one of MW14. Influx counts both as errors=2i, but its scan
                // line carries just the connection's text, since the other stands on the line of
                // MW14.
                s.plc.results["ConnectTo"] = {kRefused, kRefused};
                s.plc.error_texts[kRefused] = " TCP : Connection refused";
            },
            {"Boiler.prf", "Merkers,Strt=12,To=14"},
            {R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW12",channel="Pump state"} 0)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW14",channel="Odd"} 0)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=12,To=14"} 0)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=12,To=14"} 1.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=12,To=14",address="",message="Unit Connection: SPS TCP : Connection refused"} 1)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=12,To=14",address="MW14",message="Variable MW14: Odd;;Type=int: option Type=int invalid, not read"} 1)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=14,address=MW12,channel=Pump\ state read_ok=false)",
             R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=14,address=MW14,channel=Odd read_ok=false,error="Variable MW14: Odd;;Type=int: option Type=int invalid, not read")",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=12\,To\=14 up=false,duration=1.012,errors=2i,error="Unit Connection: SPS TCP : Connection refused")"}},
        EndingCase{
            "ClockFailed",
            {},
            [](MetricsSite& s) { s.plc.clock_throws = true; },
            kMerkers,
            {R"(pelorin_up{profile="Boiler",request="Merkers,Strt=10,To=12"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=10,To=12"} 0.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=10,To=12",address="",message="Error 1008: SPS Date/Time failed..."} 1)"},
            {R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=10\,To\=12 up=true,duration=0.012,errors=1i,error="Error 1008: SPS Date/Time failed...")"}},
        EndingCase{
            "CpuState",
            [] {
                // The lambda is called on the spot, when the table is built, because a line has to
                // go into the middle of the profile and boiler_lines can only append. The status
                // 0x04 set below comes out as the number 4, with the integer suffix as 4i in
                // Influx.
                std::vector<std::string> lines = boiler_lines();
                // Index 4 makes this the fifth line of the profile, and the lines behind it move
                // down by one. That doesn't show in the expected output, as no label set clashes
                // here and so no line numbers are written.
                lines.insert(lines.begin() + 4, "SPS-State..: yes");
                return lines;
            }(),
            [](MetricsSite& s) { s.plc.cpu_status = 0x04; },
            {"Boiler.prf", "Merkers,Strt=12,To=12"},
            {R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=12",address="MW12",channel="Pump state"} 3)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=12",address="MW12",channel="Pump state"} 1)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=12,To=12"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=12,To=12"} 0.012)",
             R"(pelorin_cpu_state{profile="Boiler",request="Merkers,Strt=12,To=12"} 4)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=12,address=MW12,channel=Pump\ state value=3,read_ok=true)",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=12\,To\=12 up=true,duration=0.012,errors=0i,cpu_state=4i)"}},
        // A state the library cannot give is an entry of no variable, and no state sample.
        EndingCase{
            "CpuStateNotOffered",
            [] {
                // The same profile as in the row before, so the two rows differ in what the
                // library offers and not in what the profile asks for. The variable is still read
                // and up stays 1.
                std::vector<std::string> lines = boiler_lines();
                lines.insert(lines.begin() + 4, "SPS-State..: yes");
                return lines;
            }(),
            [](MetricsSite& s) { s.env.plc_status_present = false; },
            {"Boiler.prf", "Merkers,Strt=12,To=12"},
            {R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=12",address="MW12",channel="Pump state"} 3)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=12",address="MW12",channel="Pump state"} 1)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=12,To=12"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=12,To=12"} 0.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=12,To=12",address="",message="CPU state: not offered by the library"} 1)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=12,address=MW12,channel=Pump\ state value=3,read_ok=true)",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=12\,To\=12 up=true,duration=0.012,errors=1i,error="CPU state: not offered by the library")"}},
        EndingCase{
            "StartErrorInTheFlavourOfKind",
            {},
            [](MetricsSite& s) { s.root.write("install/Pelorin.Kind", "prtg\n"); },
            {"--kind", "KIND", "--dir", "/nonexistent", "Boiler.prf", "Merkers"},
            {R"(pelorin_up{profile="Boiler",request="Merkers"} 0)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers"} 0.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers",address="",message="Error 1002: File \"/nonexistent/Prtg_Path.Txt\" not found"} 1)"},
            {R"(pelorin_scan,profile=Boiler,request=Merkers up=false,duration=0.012,errors=1i,error="Error 1002: File \"/nonexistent/Prtg_Path.Txt\" not found")"}},
        // The request as given, escaped as each format asks.
        EndingCase{
            "RequestEscaped",
            {},
            nullptr,
            {"Boiler.prf", "Merkers,Strt=12,To=12 \"a\" b\\"},
            {R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=12 \"a\" b\\",address="MW12",channel="Pump state"} 3)",
             R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=12 \"a\" b\\",address="MW12",channel="Pump state"} 1)",
             R"(pelorin_up{profile="Boiler",request="Merkers,Strt=12,To=12 \"a\" b\\"} 1)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=12,To=12 \"a\" b\\"} 0.012)"},
            {R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=12\ "a"\ b,address=MW12,channel=Pump\ state value=3,read_ok=true)",
             R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=12\,To\=12\ "a"\ b up=true,duration=0.012,errors=0i)"}},
        // Without arguments the profile and the request are empty: empty labels, no tags.
        EndingCase{
            "NoArguments",
            {},
            nullptr,
            {},
            {R"(pelorin_up{profile="",request=""} 0)",
             R"(pelorin_scan_duration_seconds{profile="",request=""} 0.012)",
             R"(pelorin_error{profile="",request="",address="",message="Error 1006: Profile @/ missing..."} 1)"},
            {R"(pelorin_scan up=false,duration=0.012,errors=1i,error="Error 1006: Profile @/ missing...")"}},
        // Written before the run's pause of a second.
        EndingCase{
            "TraceFileFailed",
            {},
            hold_trace_file,
            {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"},
            {R"(pelorin_up{profile="Boiler",request="Merkers,Strt=10,To=12"} 0)",
             R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=10,To=12"} 0.012)",
             R"(pelorin_error{profile="Boiler",request="Merkers,Strt=10,To=12",address="",message="* Trace-File failed..."} 1)"},
            {R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=10\,To\=12 up=false,duration=0.012,errors=1i,error="* Trace-File failed...")"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

// --- values, names and clashes ------------------------------------------------------------

struct ValueForm {
    // The text before the colon is also taken as the expected address, so it must be spelled as
    // the output writes it.
    const char* item;  // at merker byte 8, named "v" and without a unit
    // Highest byte first, as the controller stores them; written to the merker area from byte 8
    // on.
    std::vector<uint8_t> bytes;
    const char* value;  // nullptr: a text that is no number, so no value at all
};

void PrintTo(const ValueForm& c, std::ostream* os) {
    *os << c.item;
}

class MetricsValue : public ::testing::TestWithParam<ValueForm> {};

// Reads one variable at byte 8 and checks that a number appears as its value text, while a read
// that gives no number still counts as read_ok but has no value sample or field.
TEST_P(MetricsValue, IsTheValueTextOrNone) {
    const ValueForm& c = GetParam();
    // For "MD8: v;;" this gives "MD8".
    const std::string address(before_first(c.item, ':'));
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        MetricsSite site(kind, boiler_lines({std::string("* ") + c.item}));
        // A four byte form also overwrites bytes 10 and 11, the 1200 of the site. That does no
        // harm, since the request covers address 8 alone.
        std::copy(c.bytes.begin(), c.bytes.end(), site.plc.areas['M'].begin() + 8);
        const std::vector<std::string> out =
            lines_of(site.run({"Boiler.prf", "Merkers,Strt=8,To=8"}));
        // The unit is missing from these labels because the second field of each item is empty. It
        // must not be left out altogether: a line with nothing behind its name gets the unit
        // "Int", as the names test shows.
        const std::string labels = "profile=\"Boiler\",request=\"Merkers,Strt=8,To=8\",address=\"" +
                                   address + "\",channel=\"v\"";
        const std::string tags =
            "pelorin,profile=Boiler,request=Merkers\\,Strt\\=8\\,To\\=8,address=" + address +
            ",channel=v ";
        // Prometheus has a read_ok sample of its own, the same with or without a value. Influx has
        // one line for both, so the value field is put in front of read_ok or dropped.
        const std::string read = kind == "prometheus" ? "pelorin_read_ok{" + labels + "} 1"
                                 : c.value            ? tags + "value=" + c.value + ",read_ok=true"
                                                      : tags + "read_ok=true";
        // A count of exactly 1 catches a doubled line as well as a missing one.
        EXPECT_EQ(std::count(out.begin(), out.end(), read), 1) << read;
        if (kind == "prometheus") {
            // Searches by metric name and not by the whole line, so that in the cases without a
            // number any value sample at all is noticed. The brace keeps out other names with the
            // same beginning.
            const auto value = std::find_if(out.begin(), out.end(), [](const std::string& line) {
                return line.rfind("pelorin_value{", 0) == 0;
            });
            if (c.value) {
                // Must be an ASSERT: the next line dereferences the iterator, which is not allowed
                // at the end.
                ASSERT_NE(value, out.end());
                EXPECT_EQ(*value, "pelorin_value{" + labels + "} " + c.value);
            } else {
                EXPECT_EQ(value, out.end());
            }
        }
    }
}

// The bytes worked out: 0xFFFFFFFE is -2 as a signed double word. 0xFFFB is -5, times 0.1 gives
// -0.5. 0xC2F6E666 is about -123.449997 as a float and is expected as -123.449, where rounding to
// three places would give -123.450. 0x4A has the digit A, which BCD doesn't have, and is expected
// as -1. The last two are positive infinity and a NaN, so they have no value.
INSTANTIATE_TEST_SUITE_P(
    Forms, MetricsValue,
    ::testing::Values(ValueForm{"MD8: v;;", {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
                      ValueForm{"MW8: v;;Type=Int;Scale=0.1", {0xFF, 0xFB}, "-0.5"},
                      ValueForm{"MD8: v;;Real", {0xC2, 0xF6, 0xE6, 0x66}, "-123.449"},
                      ValueForm{"MB8: v;;Bcd", {0x4A}, "-1"},
                      ValueForm{"MD8: v;;Real", {0x7F, 0x80, 0x00, 0x00}, nullptr},
                      ValueForm{"MD8: v;;Real", {0xFF, 0xC0, 0x00, 0x00}, nullptr}));

// One text with its three expected forms. The string field includes its surrounding quotes,
// whereas label and tag are the bare contents, as the calling code puts them between other parts.
struct EscapeCase {
    const char* name;
    const char* text;
    const char* label;  // Prometheus label value
    const char* tag;    // Influx tag value
    const char* field;  // Influx string field
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class MetricsEscape : public ::testing::TestWithParam<EscapeCase> {};

// Calls the three escape functions directly, without a run, so it pins what each does by itself. A
// whole run blanks control characters before these functions see the text.
TEST_P(MetricsEscape, AsEachFormatSays) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(prometheus_label_value(c.text), c.label);
    EXPECT_EQ(influx_tag_value(c.text), c.tag);
    EXPECT_EQ(influx_string_field(c.text), c.field);
}

// The rules differ by position. A label escapes backslash, quote and newline and leaves the rest.
// A tag escapes blank, comma and equals sign but not quotes, and drops backslashes at its end. A
// string field escapes quote and backslash. Tag and field turn newlines and control characters
// into blanks, which the tag then escapes, while a tab stays a tab in all three.
INSTANTIATE_TEST_SUITE_P(
    Texts, MetricsEscape,
    ::testing::Values(
        EscapeCase{"Blank", "Tank level", "Tank level", R"(Tank\ level)", R"("Tank level")"},
        EscapeCase{"CommaAndEquals", "in,out=2", "in,out=2", R"(in\,out\=2)", R"("in,out=2")"},
        EscapeCase{"Quotes", R"(say "hi")", R"(say \"hi\")", R"(say\ "hi")", R"("say \"hi\"")"},
        EscapeCase{"Backslashes", R"(C:\S7\x)", R"(C:\\S7\\x)", R"(C:\S7\x)", R"("C:\\S7\\x")"},
        // InfluxDB would read a last backslash as escaping what follows it.
        EscapeCase{"TrailingBackslashes", R"(dir\\)", R"(dir\\\\)", "dir", R"("dir\\\\")"},
        EscapeCase{"OnlyABackslash", R"(\)", R"(\\)", "", R"("\\")"},
        EscapeCase{"Newline", "a\nb", R"(a\nb)", R"(a\ b)", R"("a b")"},
        EscapeCase{"ControlsAndTab", "a\x01\x1f\tb", "a\x01\x1f\tb", "a\\ \\ \tb", "\"a  \tb\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Names as a profile writes them reach both formats with control characters blanked first.
TEST(MetricsNames, ProfileTextsEscapedInWholeRuns) {
    // MB8 tries separators and quotes in name and unit, MB9 a backslash at the very end, MB10 a
    // control character and a tab. MB9 and MB10 have no unit field, so the unit "Int" is expected
    // for them.
    const std::vector<std::string> items = {
        "* MB8: a b,c=d;m3/h, \"y\"", "* MB9: say \"hi\" C:\\S7\\", "* MB10: bell\x07here\ttab"};
    // The bell becomes a blank here although prometheus_label_value alone would keep it, which
    // shows that the blanking happens ahead of the escaping. The value 4 of MB10 is the high byte
    // of the 1200 in MW10.
    const std::vector<std::string> prometheus = {
        R"(pelorin_value{profile="Boiler",request="Merkers,Strt=8,To=10",address="MB8",channel="a b,c=d",unit="m3/h, \"y\""} 0)",
        R"(pelorin_value{profile="Boiler",request="Merkers,Strt=8,To=10",address="MB9",channel="say \"hi\" C:\\S7\\",unit="Int"} 0)",
        "pelorin_value{profile=\"Boiler\",request=\"Merkers,Strt=8,To=10\",address=\"MB10\","
        "channel=\"bell "
        "here\ttab\",unit=\"Int\"} 4"};
    // The closing backslash of MB9 is gone from the tag, while the one inside "C:\S7" stays
    // single.
    const std::vector<std::string> influx = {
        R"(pelorin,profile=Boiler,request=Merkers\,Strt\=8\,To\=10,address=MB8,channel=a\ b\,c\=d,unit=m3/h\,\ "y" value=0,read_ok=true)",
        R"(pelorin,profile=Boiler,request=Merkers\,Strt\=8\,To\=10,address=MB9,channel=say\ "hi"\ C:\S7,unit=Int value=0,read_ok=true)",
        "pelorin,profile=Boiler,request=Merkers\\,Strt\\=8\\,To\\=10,address=MB10,channel=bell\\ "
        "here\ttab,unit=Int "
        "value=4,read_ok=true"};
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        MetricsSite site(kind, boiler_lines(items));
        const std::vector<std::string> out =
            lines_of(site.run({"Boiler.prf", "Merkers,Strt=8,To=10"}));
        const std::vector<std::string>& expected = kind == "prometheus" ? prometheus : influx;
        // Takes the three samples of the items by position: in the Prometheus text two lines stand
        // ahead of the first sample, in Influx none. MW10 of the boiler profile is in the
        // requested range too but falls outside the slice. The iterators are not checked, so the
        // output must have at least 5 or 3 lines.
        EXPECT_EQ(std::vector<std::string>(out.begin() + (kind == "prometheus" ? 2 : 0),
                                           out.begin() + (kind == "prometheus" ? 5 : 3)),
                  expected);
    }
}

// Two lines of one address and name, and two equal entries: each sample of a clash carries its
// profile line or its place among the entries; the others stay as they are.
TEST(MetricsClash, RepeatedLabelSetsCarryTheirLine) {
    const std::vector<std::string> profile = boiler_lines(
        {"* MW12: Pump state;;Int", "* MW12: Pump state;bar;Int", "* MW30: Gone", "* MW30: Gone"});
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        MetricsSite site(kind, profile);
        // Leaves bytes 0 to 29. MD20 still fits in 20 to 23, but MW30 starts just past the end, so
        // both of its lines fail with the same message and produce two equal entries.
        site.plc.areas['M'].resize(30);
        const std::string out = site.run({"Boiler.prf", "Merkers,Strt=12,To=30"});
        const std::vector<std::string> prometheus = {
            R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW12",channel="Pump state",line="7"} 3)",
            R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW12",channel="Pump state",line="11"} 3)",
            R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW12",channel="Pump state",unit="bar"} 3)",
            R"(pelorin_value{profile="Boiler",request="Merkers,Strt=12,To=30",address="MD20",channel="Temperature",unit="C"} 0)",
            R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW12",channel="Pump state",line="7"} 1)",
            R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW12",channel="Pump state",line="11"} 1)",
            R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW12",channel="Pump state",line="12"} 1)",
            R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=30",address="MD20",channel="Temperature"} 1)",
            R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW30",channel="Gone",line="13"} 0)",
            R"(pelorin_read_ok{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW30",channel="Gone",line="14"} 0)",
            R"(pelorin_up{profile="Boiler",request="Merkers,Strt=12,To=30"} 1)",
            R"(pelorin_scan_duration_seconds{profile="Boiler",request="Merkers,Strt=12,To=30"} 0.012)",
            R"(pelorin_error{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW30",message="MW-Read: SPS CPU : Address out of range",line="1"} 1)",
            R"(pelorin_error{profile="Boiler",request="Merkers,Strt=12,To=30",address="MW30",message="MW-Read: SPS CPU : Address out of range",line="2"} 1)"};
        const std::vector<std::string> influx = {
            R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=30,address=MW12,channel=Pump\ state,line=7 value=3,read_ok=true)",
            R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=30,address=MW12,channel=Pump\ state,line=11 value=3,read_ok=true)",
            R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=30,address=MW12,channel=Pump\ state,unit=bar value=3,read_ok=true)",
            R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=30,address=MD20,channel=Temperature,unit=C value=0,read_ok=true)",
            R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=30,address=MW30,channel=Gone,unit=Int,line=13 read_ok=false,error="MW-Read: SPS CPU : Address out of range")",
            R"(pelorin,profile=Boiler,request=Merkers\,Strt\=12\,To\=30,address=MW30,channel=Gone,unit=Int,line=14 read_ok=false,error="MW-Read: SPS CPU : Address out of range")",
            R"(pelorin_scan,profile=Boiler,request=Merkers\,Strt\=12\,To\=30 up=true,duration=0.012,errors=2i)"};
        EXPECT_EQ(kind == "prometheus" ? samples_of(out) : lines_of(out),
                  kind == "prometheus" ? prometheus : influx);
    }
}

// --- UTF-8 --------------------------------------------------------------------------------

std::string umlauts(std::size_t n) {
    // Each character takes two bytes, so n of them are 2n bytes long, and a cut after an odd
    // number of these bytes leaves a lone lead byte \xc3 at the end.
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += "\xc3\xa4";  // ä
    }
    return text;
}

// One profile line with bytes that are hard to carry over, and what becomes of it: repaired to
// UTF-8 in the metrics kinds, unchanged in the others.
struct Utf8Case {
    const char* name;
    // The raw bytes as they stand in the file, which may be UTF-8, Windows-1252 or cut in two by
    // the selection.
    std::string line;
    std::string address;
    std::string channel;  // as the metrics kinds write it, before their escapes
    // Empty means that the Influx tags have no unit. A row that has a value needs a unit, because
    // the expected value sample below always includes that label.
    std::string unit;
    const char* value;  // nullptr: not read, with `message` as its entry
    // In its repaired form and before escaping, like channel and unit.
    std::string message;
    // For a cut line this ends in the half character: umlauts(46) and \xc3 make 93 bytes. The
    // metrics kinds drop that last byte, so their channel is umlauts(46).
    std::string kept;  // bytes of the line that every other kind writes unchanged
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

// The range from 0 to 10 takes in both addresses used by the rows, MW10 and M0.1.
const char* const kUtf8Request = "Merkers,Strt=0,To=10";

// The selection keeps 99 characters of a line: "* MW10: " and 60 × "ä" ends inside the 47th.
const Utf8Case kUtf8Cases[] = {
    {"ValidUtf8Kept",
     "* MW10: K\xc3\xbchlwasser \xe2\x82\xac;\xc2\xb0"
     "C;Int",
     "MW10", "K\xc3\xbchlwasser \xe2\x82\xac",
     "\xc2\xb0"
     "C",
     "1200", "", "K\xc3\xbchlwasser \xe2\x82\xac"},
    {"CutInsideTheName", "* MW10: " + umlauts(60), "MW10", umlauts(46), "Int", "1200", "",
     umlauts(46) + "\xc3"},
    {"Windows1252",
     "* MW10: K\xfchlwasser;\xb0"
     "C;Int",
     "MW10", "K\xc3\xbchlwasser",
     "\xc2\xb0"
     "C",
     "1200", "", "K\xfchlwasser"},
    {"UndefinedInWindows1252", "* MW10: x\x81\x8d\x8f\x90\x9d;u", "MW10",
     "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "u", "1200", "",
     "x\x81\x8d\x8f\x90\x9d"},
    {"CutInsideTheUnit", "* MW10: T;" + umlauts(60), "MW10", "T", umlauts(45), "1200", "",
     umlauts(45) + "\xc3"},
    {"CutInsideABitsUnit", "* M0.1: Do;x;" + umlauts(60), "M0.1", "Do", "x;" + umlauts(43), "0", "",
     umlauts(43) + "\xc3"},
    {"CutInsideTheUnitOfAnOptionLine", "* MW10: Tk;Type=Int;" + umlauts(60), "MW10", "Tk",
     umlauts(40), "1200", "", umlauts(40) + "\xc3"},
    // A lead byte at the end of a text the cut did not make is Windows-1252.
    {"LeadByteNotCut", "* MW10: Flu\xdf;Flu\xdf", "MW10", "Flu\xc3\x9f", "Flu\xc3\x9f", "1200", "",
     "Flu\xdf"},
    {"CutInsideTheVariableAnEntryQuotes", "* MW10: Tk;Type=Foo;" + umlauts(60), "MW10", "Tk", "",
     nullptr, "Variable MW10: Tk;Type=Foo;" + umlauts(40) + ": option Type=Foo invalid, not read",
     umlauts(40) + "\xc3: option"},
};

class MetricsUtf8 : public ::testing::TestWithParam<Utf8Case> {};

// node_exporter and InfluxDB reject a whole scan for one byte that is no UTF-8.
TEST_P(MetricsUtf8, EveryTextIsValidUtf8) {
    const Utf8Case& c = GetParam();
    const std::vector<std::string> arguments = {"Boiler.prf", kUtf8Request};
    // The labels that belong to the whole run. Kept apart because an error sample follows them
    // with address and message and has no channel.
    const std::string run = std::string("profile=\"Boiler\",request=\"") + kUtf8Request + "\"";
    const std::string labels = run + ",address=\"" + c.address + "\",channel=\"" +
                               prometheus_label_value(c.channel) + "\"";
    // The expected texts go through the program's own escape functions. That is enough here, since
    // MetricsEscape pins those against literals and this test is about the encoding.
    const std::string tags = "pelorin,profile=Boiler,request=" + influx_tag_value(kUtf8Request) +
                             ",address=" + influx_tag_value(c.address) +
                             ",channel=" + influx_tag_value(c.channel) +
                             (c.unit.empty() ? "" : ",unit=" + influx_tag_value(c.unit));
    // A row without a value stands for a variable that was not read, so its read_ok is 0 and an
    // error sample replaces the value sample.
    std::vector<std::string> prometheus = {"pelorin_read_ok{" + labels + "} " +
                                           (c.value ? "1" : "0")};
    std::string influx = tags + " ";
    if (c.value) {
        // Puts in the unit label unconditionally, whereas the program leaves it out for a variable
        // without a unit.
        prometheus.push_back("pelorin_value{" + labels + ",unit=\"" +
                             prometheus_label_value(c.unit) + "\"} " + c.value);
        influx += std::string("value=") + c.value + ",read_ok=true";
    } else {
        prometheus.push_back("pelorin_error{" + run + ",address=\"" + c.address + "\",message=\"" +
                             prometheus_label_value(c.message) + "\"} 1");
        influx += "read_ok=false,error=" + influx_string_field(c.message);
    }
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        MetricsSite site(kind, boiler_lines({c.line}));
        const std::string out = site.run(arguments);
        // Equality means that utf8_text found nothing to repair in the output. It covers the whole
        // text, so a bad byte outside the lines compared below is caught too.
        EXPECT_EQ(utf8_text(out), out);
        const std::vector<std::string> lines = lines_of(out);
        // Both branches yield a vector by value, and the loop keeps that temporary alive until it
        // ends.
        for (const std::string& line :
             kind == "prometheus" ? prometheus : std::vector<std::string>{influx}) {
            // Looks for single lines instead of comparing the whole output, because the boiler
            // profile's own MW10 is in the requested range and adds lines under its own name.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << out;
        }
    }
    // The other kinds' consumers read the profile's bytes as they are.
    for (const std::string kind : {"prtg", "client", "statistic", "context"}) {
        MetricsSite site(kind, boiler_lines({c.line}));
        // Searches for the raw bytes, including a half character at a cut. Repairing the text for
        // every kind instead of just the metrics kinds would make this fail.
        EXPECT_NE(site.run(arguments).find(c.kept), std::string::npos) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, MetricsUtf8, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The rows above vary a profile line. This covers the other texts that reach the output: the
// profile's name, the request and the controller library's error text, each with a single
// Windows-1252 byte.
TEST(MetricsUtf8, ProfileRequestAndEntriesOfTheRun) {
    for (const std::string kind : {"prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        MetricsSite site(kind);
        site.profile("K\xfchl.prf", lf(boiler_lines()));
        // Both attempts must fail for the library's text to get into an entry; the pause between
        // them accounts for the duration of 1.012 in the Influx line.
        site.plc.results["ConnectTo"] = {kRefused, kRefused};
        // 0xB0 is the degree sign in Windows-1252 and becomes the two bytes C2 B0.
        site.plc.error_texts[kRefused] = " TCP : \xb0";
        // 0x80 is the euro sign in Windows-1252 and becomes the three bytes E2 82 AC. It stands in
        // the request as an additional part, so it reaches the output through the request label or
        // tag.
        const std::string out = site.run({"K\xfchl.prf", "Merkers,Strt=12,To=12,\x80"});
        EXPECT_EQ(utf8_text(out), out);
        const std::string expected =
            kind == "prometheus"
                ? "pelorin_error{profile=\"K\xc3\xbchl\",request=\"Merkers,Strt=12,To=12,"
                  "\xe2\x82\xac\",address=\"\",message=\"Unit Connection: SPS TCP : \xc2\xb0\"} 1"
                : "pelorin_scan,profile=K\xc3\xbchl,request=Merkers\\,Strt\\=12\\,To\\=12\\,"
                  "\xe2\x82\xac up=false,duration=1.012,errors=1i,error=\"Unit Connection: SPS "
                  "TCP : \xc2\xb0\"";
        // The appended LF makes sure that nothing follows the expected text on its line, for
        // example a line label.
        EXPECT_NE(out.find(expected + "\n"), std::string::npos) << out;
    }
}

// A check of a profile with more than 60 channels in the requested range must end with 0 for both
// metrics kinds.
TEST(MetricsCheck, NoChannelLimitForEitherKind) {
    for (const std::string kind : {"prometheus", "influx"}) {
        // The plain installation will do, as the test writes its own profile and sets neither
        // controller memory nor the clock.
        Installation site(kind);
        std::vector<std::string> lines = boiler_lines();
        // Adds MB0 to MB59, all distinct in address and name and all inside the range 0 to 100, on
        // top of the boiler profile's own variables.
        for (int i = 0; i < 60; ++i) {
            lines.push_back("* MB" + std::to_string(i) + ": v" + std::to_string(i));
        }
        site.profile("Check.prf", lf(lines));
        EXPECT_EQ(
            check_profile(site.env, take_leading_options({"Check.prf", "Merkers,Strt=0,To=100"})),
            0)
            << kind << site.env.out;
    }
}

}  // namespace
}  // namespace pelorin::testing
