// Cases of time: Winsock's side of the 3 s given to a whole answer and of the run's time limit,
// and a trace file that is no regular file of its own, which must not block the run. The
// documents and traces say which wait ended each run; the elapsed time only has to show that
// it ended, bounded relative to the build's start-up measured in the case, so other cases may
// run beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "scripted_server.hpp"
#include "windows_support.h"

namespace pelorin::windows {
namespace {

using std::chrono::milliseconds;
using support::Bytes;
using support::Connection;

// Pieces of two bytes 0.8 s apart: no gap near the 3 s a client waits for an answer, the whole
// answer (a connection confirm or a one-word read answer) well past it.
constexpr std::size_t kPiece = 2;
constexpr milliseconds kGap(800);

class SlowControllerTest : public ::testing::TestWithParam<std::string> {};

// Both read answers (MW10, MW12) fail: the first after 3 s, though its pieces come 0.8 s apart
// and the whole would take 8 s; the second at once, on the connection the first broke.
TEST_P(SlowControllerTest, ReadAnswerTrickledTimesOutOnce) {
    support::Server controller([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        support::ReadItem item;
        while (c.read_request(request)) {
            if (!support::read_item_of(request, item)) {
                c.send(support::answer_to(request));
                continue;
            }
            const Bytes answer =
                support::read_ack(support::reference_of(request), Bytes(item.count, 0x11));
            if (!c.send_spread(support::dt_pieces(answer, kPiece), kGap)) {
                return;
            }
        }
    });
    CaseFolder folder(GetParam());
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", controller.address());

    const RunResult run = run_windows(folder.program(), example_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    const std::vector<std::string> read_failed = {
        "<Error>1</Error>", "<Text>MW-Read: SPS TCP : Receive timed out</Text>", ""};
    std::vector<std::string> document = {"", "<Prtg>"};
    document.insert(document.end(), read_failed.begin(), read_failed.end());
    document.insert(document.end(), read_failed.begin(), read_failed.end());
    document.insert(document.end(), {"", "</Prtg>", ""});
    EXPECT_EQ(run.out, crlf(document));
    EXPECT_EQ(controller.connections(), 1) << "no new connection for the second read";
    EXPECT_GE(run.elapsed, milliseconds(3000)) << "one 3 s timeout, not the whole trickle";
    // A second timeout would add 3 s to what the start-up and the first take.
    EXPECT_LT(run.elapsed, milliseconds(6000) + startup_time(folder))
        << "the second read fails at once";
}

// The connection confirm in pieces 0.8 s apart, whole after 5.6 s: each attempt gives up
// after 3 s.
TEST_P(SlowControllerTest, ConnectionConfirmTrickledTimesOutTwice) {
    support::Server controller([](Connection& c) {
        Bytes tpdu;
        if (!c.read_tpdu(tpdu)) {
            return;
        }
        c.send_spread(support::split(support::connect_confirm(), kPiece), kGap);
    });
    CaseFolder folder(GetParam());
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", controller.address());

    const RunResult run = run_windows(folder.program(), traced_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, failed_connection_document("TCP : Receive timed out"));
    EXPECT_EQ(mask_trace(read_file(inst + "/Profiler.Trc")),
              failed_connection_trace(controller.address(), "TCP : Receive timed out"));
    EXPECT_EQ(controller.connections(), 2) << "the attempt and its retry";
    EXPECT_GE(run.elapsed, milliseconds(7000)) << "two 3 s timeouts and the pause between";
    EXPECT_LT(run.elapsed, ends_within(folder, milliseconds(7000)));
}

// Every answer 2.9 s late, a limit of 10 s: connect (5.8 s) and clock (2.9 s) leave too little
// for a read. The program's clock starts once wine has started it, so the entry is the exact
// test of the limit, and the time outside only bounds it by the limit and the start-up.
TEST_P(SlowControllerTest, RunEndsAtItsTimeLimitWithAWholeDocument) {
    support::Server controller([](Connection& c) { support::answer_late(c, milliseconds(2900)); });
    CaseFolder folder(GetParam());
    const std::string inst = folder.unix_path("inst");
    std::filesystem::create_directories(inst);
    std::ofstream(inst + "/Boiler.prf", std::ios::binary)
        << crlf(e2e::five_merker_profile(controller.address(), {"SPS-Timeout: 10"}));
    std::ofstream(inst + "/Pelorin.Kind", std::ios::binary) << crlf({"prtg"});

    const RunResult run =
        run_windows(folder.program(), {"Boiler.prf", "Merkers,Strt=10,To=20"}, inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, crlf({"", "<Prtg>", "<Error>1</Error>",
                             "<Text>Run time limit of 10 s reached: 5 variables not read</Text>",
                             "", "", "</Prtg>", ""}));
    EXPECT_GE(run.elapsed, milliseconds(8500));
    EXPECT_LT(run.elapsed, ends_within(folder, milliseconds(10000)));
}

INSTANTIATE_TEST_SUITE_P(Builds, SlowControllerTest, ::testing::ValuesIn(arches()), ArchName());

// --- a trace file that is no regular file of its own -------------------------------------
// A Unix symlink cannot be tried here: wine 8 shows it as a plain file and follows it, where
// Windows reports a reparse point and the run refuses it.

struct OddTraceCase {
    const char* name;
    void (*make)(const std::string& trace, const std::string& other);
    // What must still stand there afterwards.
    void (*expect_kept)(const std::string& trace, const std::string& other);
};

void PrintTo(const OddTraceCase& c, std::ostream* os) {
    *os << c.name;
}

const OddTraceCase kOddTraceCases[] = {
    {"Directory",
     [](const std::string& trace, const std::string&) { std::filesystem::create_directory(trace); },
     [](const std::string& trace, const std::string&) {
         EXPECT_TRUE(std::filesystem::is_directory(trace));
         EXPECT_TRUE(std::filesystem::is_empty(trace));
     }},
    {"SecondHardLink",
     [](const std::string& trace, const std::string& other) {
         ASSERT_EQ(::link(other.c_str(), trace.c_str()), 0);
     },
     [](const std::string& trace, const std::string& other) {
         EXPECT_EQ(read_file(other), crlf({"another file"})) << "the other file untouched";
         struct stat a {};
         struct stat b {};
         ASSERT_EQ(::stat(trace.c_str(), &a), 0);
         ASSERT_EQ(::stat(other.c_str(), &b), 0);
         EXPECT_EQ(a.st_ino, b.st_ino) << "still one file under two names";
         EXPECT_EQ(a.st_nlink, 2u);
     }},
    {"FifoWithoutAReader",
     [](const std::string& trace, const std::string&) {
         ASSERT_EQ(::mkfifo(trace.c_str(), 0644), 0);
     },
     [](const std::string& trace, const std::string&) {
         EXPECT_TRUE(std::filesystem::is_fifo(trace));
     }},
};

class OddTraceFileTest : public ::testing::TestWithParam<std::tuple<std::string, OddTraceCase>> {};

TEST_P(OddTraceFileTest, RefusedWithoutBlocking) {
    const auto& [arch, odd] = GetParam();
    ExamplePlc plc;
    CaseFolder folder(arch);
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", plc.address());
    // The other file is the hard link's first name.
    const std::string other = inst + "/other.txt";
    std::ofstream(other, std::ios::binary) << crlf({"another file"});
    odd.make(inst + "/Profiler.Trc", other);

    const RunResult run = run_windows(folder.program(), traced_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, trace_file_failed());
    // Blocked, it would run into the runner's 60 s.
    EXPECT_GE(run.elapsed, milliseconds(1000)) << "ends after the pause";
    EXPECT_LT(run.elapsed, ends_within(folder, milliseconds(1000))) << "not blocked";
    odd.expect_kept(inst + "/Profiler.Trc", other);
}

INSTANTIATE_TEST_SUITE_P(Builds, OddTraceFileTest,
                         ::testing::Combine(::testing::ValuesIn(arches()),
                                            ::testing::ValuesIn(kOddTraceCases)),
                         [](const auto& row) {
                             return std::get<0>(row.param) + "_" + std::get<1>(row.param).name;
                         });

}  // namespace
}  // namespace pelorin::windows
