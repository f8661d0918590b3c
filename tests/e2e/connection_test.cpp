// Controllers that cannot be reached or say nothing, whole trace logs, and a
// trace file that another run holds or that is no plain file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> profile_for(const std::string& address) {
    return {"Description: Boiler house", "IP-Addr....: " + address, "SPS-Rack...: 0",
            "SPS-Slot...: 2", "* MW10: Tank level;l;Int"};
}

// The document of a run whose connection failed: no channel, no summary.
std::string failed_connection(const std::string& library_text) {
    return crlf({"", "<Prtg>", "<Error>1</Error>",
                 "<Text>Unit Connection: SPS " + library_text + "</Text>", "", "", "</Prtg>", ""});
}

TEST(UnreachableTest, RefusedTwiceWithThePauseBetween) {
    RefusingPort port;
    Installation site;
    site.profile("Boiler.prf", profile_for(port.address()));

    const RunResult run =
        run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, failed_connection("TCP : Connection refused"));
    EXPECT_GE(run.elapsed, milliseconds(1000)) << "the pause before the retry";
    EXPECT_LT(run.elapsed, milliseconds(10000));
    EXPECT_EQ(
        mask_trace(site.trace()),
        crlf({"hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22",
              "hh:mm:ss KWT Params: Boiler.prf Merkers,Strt=10,To=12 Profiler.Prf",
              "hh:mm:ss KWT IP=" + port.address() + ",SPS=", "hh:mm:ss SPS Starting Connection...",
              "hh:mm:ss SPS Connection-Type: PG", "hh:mm:ss SPS Connection failed - Retry",
              "hh:mm:ss SPS Unit Connection --> SPS TCP : Connection refused",
              "hh:mm:ss SPS Ending Connection..."}));
}

TEST(UnreachableTest, SilentControllerCostsOneTimeoutPerAttempt) {
    SilentListener controller;
    Installation site;
    site.profile("Boiler.prf", profile_for(controller.address()));

    const RunResult run = run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=12"});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, failed_connection("TCP : Receive timed out"));
    EXPECT_EQ(controller.connections(), 2) << "the attempt and its retry";
    EXPECT_GE(run.elapsed, milliseconds(7000)) << "two 3 s timeouts and the pause between";
    EXPECT_LT(run.elapsed, milliseconds(14000)) << "twice that";
}

// --- whole trace logs -------------------------------------------------------

struct TracedRunCase {
    const char* name;
    std::vector<std::string> profile;  // "@" stands for the simulator's address
    std::vector<std::string> arguments;
    std::vector<std::string> document;
    std::vector<std::string> trace;
};

void PrintTo(const TracedRunCase& c, std::ostream* os) {
    *os << c.name;
}

class TracedRunTest : public ::testing::TestWithParam<TracedRunCase> {};

TEST_P(TracedRunTest, TraceHoldsEveryStep) {
    const TracedRunCase& c = GetParam();
    // 16 merkers; data block 5 as in the example installation.
    Simulator plc(R"({
      "merkers": {"size": 16, "values": [{"at": 10, "int": 1200}, {"at": 12, "bcd": 42,
                                                                       "size": 1}]},
      "dbs": {"5": {"size": 17, "values": [{"at": 10, "word": 250}, {"at": 12, "real": 1.75},
                                           {"at": 16, "bits": {"2": true}}]}}})");
    Installation site;
    site.profile(c.arguments[0], at_address(c.profile, plc.address()));

    const RunResult run = run_pelorin(site, c.arguments);

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf(c.document));
    EXPECT_EQ(mask_trace(site.trace()), crlf(at_address(c.trace, plc.address())));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TracedRunTest,
    ::testing::Values(
        TracedRunCase{
            "MerkersWithARefusedRead",
            {"Description: Boiler house", "IP-Addr....: @", "SPS-Rack...: 0", "SPS-Slot...: 2",
             "SPS-ConTyp.: OP", "SPS-Type...: S7 - 315", "* MW10: Tank level;l;Int",
             "* MB12: Mode;;Bcd", "* MD14: Past the end;;DInt"},
            {"Boiler.prf", "Merkers,Strt=10,To=20", "Profiler.Prf"},
            {"", "<Prtg>", "", "<Result><Channel>MW10: Tank level</Channel>", "<Unit>Custom</Unit>",
             "<CustomUnit>l</CustomUnit>", "<Value>1200</Value></Result>", "",
             "<Result><Channel>MB12: Mode</Channel>", "<Value>42</Value></Result>",
             "<Error>1</Error>", "<Text>MD-Read: SPS CPU : Address out of range</Text>", "", "",
             "</Prtg>", ""},
            {"hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22",
             "hh:mm:ss KWT Params: Boiler.prf Merkers,Strt=10,To=20 Profiler.Prf",
             "hh:mm:ss KWT IP=@,SPS=S7-315", "hh:mm:ss SPS Starting Connection...",
             "hh:mm:ss SPS Connection-Type: OP", "hh:mm:ss SPS Connected: @ Rack=0, Slot=2",
             "hh:mm:ss PDU Requested = 960", "hh:mm:ss PDU Negotiated = 960",
             "hh:mm:ss PDU Date/Time: DD.MM.YY hh:mm", "hh:mm:ss Get MW: Start=10, Items=2, Size=2",
             "hh:mm:ss DMP 04 B0  .. .. .. .. .. .. .. .. .. .. .. ..",
             "hh:mm:ss Get MB: Start=12, Items=1, Size=1",
             "hh:mm:ss DMP 42  .. .. .. .. .. .. .. .. .. .. .. .. ..",
             "hh:mm:ss Get MD: Start=14, Items=4, Size=4",
             "hh:mm:ss SPS MD-Read --> SPS CPU : Address out of range",
             "hh:mm:ss SPS Ending Connection..."}},
        // A profile named Profiler.Prf asks for the trace by its own name, which the
        // parameter line shows as the profile's SPS-Profile text.
        TracedRunCase{
            "ProfileNamedProfilerPrf",
            {"Description: Boiler house", "IP-Addr....: @", "SPS-Rack...: 0", "SPS-Slot...: 2",
             "SPS-Type...: S7 -315", "SPS-Profile: Boiler house", "* DB5.DBW10: Flow;m3/h;Int",
             "* DB5.DBD12: Pressure;bar;Real", "* DB5.DBX16.2: Valve open"},
            {"Profiler.Prf", "DBase=5,Strt=0,To=20"},
            {"",
             "<Prtg>",
             "",
             "<Result><Channel>DB5.DBW10: Flow</Channel>",
             "<Unit>Custom</Unit>",
             "<CustomUnit>m3/h</CustomUnit>",
             "<Value>250</Value></Result>",
             "",
             "<Result><Channel>DB5.DBD12: Pressure</Channel>",
             "<Unit>Custom</Unit>",
             "<CustomUnit>bar</CustomUnit>",
             "<Float>1</Float>",
             "<Value>1.75</Value></Result>",
             "",
             "<Result><Channel>DB5.DBX16.2: Valve open</Channel>",
             "<Unit>Custom</Unit>",
             "<CustomUnit>State</CustomUnit>",
             "<Value>1</Value></Result>",
             "",
             "<Text>(SPS) Boiler house: Values of DBase=5,Strt=0,To=20</Text>",
             "",
             "</Prtg>",
             ""},
            {"hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22",
             "hh:mm:ss KWT Params: Boiler house DBase=5,Strt=0,To=20",
             "hh:mm:ss KWT IP=@,SPS=S7 -315", "hh:mm:ss SPS Starting Connection...",
             "hh:mm:ss SPS Connection-Type: PG", "hh:mm:ss SPS Connected: @ Rack=0, Slot=2",
             "hh:mm:ss PDU Requested = 960", "hh:mm:ss PDU Negotiated = 960",
             "hh:mm:ss PDU Date/Time: DD.MM.YY hh:mm",
             "hh:mm:ss Get DBase=5,DW: Start=10, Items=2, Size=2",
             "hh:mm:ss DMP 00 FA  .. .. .. .. .. .. .. .. .. .. .. ..",
             "hh:mm:ss Get DBase=5,DD: Start=12, Items=4, Size=4",
             "hh:mm:ss DMP 3F E0 00 00  .. .. .. .. .. .. .. .. .. ..",
             "hh:mm:ss Get DBase=5,DX: Start=16, Items=1, Size=1",
             "hh:mm:ss DMP 04  .. .. .. .. .. .. .. .. .. .. .. .. ..",
             "hh:mm:ss SPS Ending Connection..."}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- a trace file another run holds -------------------------------------------

TEST(TraceFileTest, HeldByAnotherRunEndsTheRunAfterAPause) {
    SilentListener controller;
    Installation site;
    site.profile("Boiler.prf", profile_for(controller.address()));
    const std::string trace_path = site.dir() + "/Profiler.Trc";
    const std::string earlier = "12:00:00 KWT the lines of the run that holds the file\r\n";
    const int fd = ::open(trace_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    const RunResult run =
        run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});
    ::close(fd);

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, "* Trace-File failed...\r\n");
    EXPECT_GE(run.elapsed, milliseconds(1000));
    EXPECT_EQ(read_file(trace_path), earlier) << "the holder's lines stay";
    EXPECT_EQ(controller.connections(), 0) << "no connection without the trace";
}

// --- something else in the trace file's place ----------------------------------

struct ForeignTraceCase {
    const char* name;
    bool fifo;  // else a symbolic link to a file outside the installation
};

void PrintTo(const ForeignTraceCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignTraceTest : public ::testing::TestWithParam<ForeignTraceCase> {};

TEST_P(ForeignTraceTest, EndsTheRunAfterThePauseAndTouchesNothing) {
    SilentListener controller;
    Installation site;
    site.profile("Boiler.prf", profile_for(controller.address()));
    const TempDir elsewhere;
    const std::string kept = "lines of another program\n";
    const std::string target = elsewhere.write("kept.log", kept);
    const std::string trace_path = site.dir() + "/Profiler.Trc";
    if (GetParam().fifo) {
        ASSERT_EQ(::mkfifo(trace_path.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(::symlink(target.c_str(), trace_path.c_str()), 0);
    }

    const RunResult run =
        run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, "* Trace-File failed...\r\n");
    EXPECT_GE(run.elapsed, milliseconds(1000));
    EXPECT_LT(run.elapsed, milliseconds(5000)) << "the open must not wait for a reader";
    EXPECT_EQ(read_file(target), kept);
    struct stat info {};
    ASSERT_EQ(::lstat(trace_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, GetParam().fifo ? S_IFIFO : S_IFLNK);
    EXPECT_EQ(controller.connections(), 0) << "no connection without the trace";
}

INSTANTIATE_TEST_SUITE_P(TraceFile, ForeignTraceTest,
                         ::testing::Values(ForeignTraceCase{"FifoWithoutReader", true},
                                           ForeignTraceCase{"SymlinkToAFileOutside", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelorin::e2e
