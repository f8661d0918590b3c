// Controllers that refuse, reset, never accept or fall silent, through Winsock: each attempt
// fails as it should, once more after the pause, and the trace says why. The time ranges only
// show the pause and that the run ended: above, relative to the build's start-up measured here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scripted_server.hpp"
#include "windows_support.h"

namespace pelorin::windows {
namespace {

using std::chrono::milliseconds;

class FailingControllerTest : public ::testing::TestWithParam<std::string> {};

// Runs the traced example request against `address` and expects both attempts to fail with
// `error`, after at least `waits`, ending within the bound for them.
void expect_failed_run(const CaseFolder& folder, const std::string& address,
                       const std::string& error, milliseconds waits) {
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", address);

    const RunResult run = run_windows(folder.program(), traced_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, failed_connection_document(error));
    EXPECT_EQ(mask_trace(read_file(inst + "/Profiler.Trc")),
              failed_connection_trace(address, error));
    EXPECT_GE(run.elapsed, waits);
    EXPECT_LT(run.elapsed, ends_within(folder, waits));
}

TEST_P(FailingControllerTest, RefusedThenRetriedAfterThePause) {
    CaseFolder folder(GetParam());
    e2e::RefusingPort port;
    expect_failed_run(folder, port.address(), "TCP : Connection refused", milliseconds(1000));
}

TEST_P(FailingControllerTest, ResetThenRetriedAfterThePause) {
    CaseFolder folder(GetParam());
    support::Server controller([](support::Connection& c) {
        support::Bytes tpdu;
        c.read_tpdu(tpdu);
        c.reset();
    });
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", controller.address());

    const RunResult run = run_windows(folder.program(), traced_request(), inst);

    // Windows reports the controller's RST as WSAECONNRESET; wine 8 as an orderly close.
    const std::string error = run.out.find("Connection closed by peer") != std::string::npos
                                  ? "TCP : Connection closed by peer"
                                  : "TCP : Connection reset by peer";
    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, failed_connection_document(error));
    EXPECT_EQ(mask_trace(read_file(inst + "/Profiler.Trc")),
              failed_connection_trace(controller.address(), error));
    EXPECT_GE(run.elapsed, milliseconds(1000)) << "retried after the pause";
    EXPECT_LT(run.elapsed, ends_within(folder, milliseconds(1000)));
}

// Two 3 s connect timeouts and the pause between.
TEST_P(FailingControllerTest, NeverAcceptingTimesOutTwice) {
    CaseFolder folder(GetParam());
    support::FullListener controller;
    expect_failed_run(folder, controller.address(), "TCP : Connection timed out",
                      milliseconds(7000));
}

// Two 3 s receive timeouts and the pause between.
TEST_P(FailingControllerTest, SilentTimesOutTwice) {
    CaseFolder folder(GetParam());
    e2e::SilentListener controller;
    expect_failed_run(folder, controller.address(), "TCP : Receive timed out", milliseconds(7000));
    EXPECT_EQ(controller.connections(), 2) << "the attempt and its retry";
}

// A traced run kept busy by a controller that answers each request 1 s late (in time) until
// the test lets it go: meanwhile others may read its trace file but not write it, and a second
// traced run is turned away. Held, the run's 30 reads would take it 30 s; let go, it reads the
// rest at once and writes what a run on its own writes.
TEST_P(FailingControllerTest, HeldWhileItsTraceFileIsBusy) {
    CaseFolder folder(GetParam());
    std::atomic<bool> held{true};
    support::Server controller(
        [&held](support::Connection& c) { support::answer_late(c, milliseconds(1000), &held); });
    std::vector<std::string> profile = {"Description: Boiler house",
                                        "IP-Addr....: " + controller.address(), "SPS-Rack...: 0",
                                        "SPS-Slot...: 2"};
    for (int word = 0; word < 30; ++word) {
        profile.push_back("* MW" + std::to_string(2 * word) + ": W" + std::to_string(word));
    }
    const std::vector<std::string> request = {"Boiler.prf", "Merkers,Strt=0,To=60", "Profiler.Prf"};
    const auto install = [&](const std::string& dir) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/Boiler.prf", std::ios::binary) << crlf(profile);
        std::ofstream(dir + "/Pelorin.Kind", std::ios::binary) << crlf({"prtg"});
    };
    const std::string inst = folder.unix_path("inst");
    install(inst);
    const std::string busy_output = folder.unix_path("busy.out");
    auto busy = start_windows(folder.program(), request, inst, busy_output);
    ASSERT_TRUE(wait_for_text(inst + "/Profiler.Trc", "Connection-Type", milliseconds(60000)))
        << "the held run did not get to its connection";

    const RunResult probe = run_windows(folder.windows_path("pelorin\\file_holder.exe"),
                                        {"probe", folder.windows_path("inst\\Profiler.Trc")}, inst);
    EXPECT_EQ(without_cr(probe.out), "read ok\nwrite refused\n") << probe.err;
    const RunResult second = run_windows(folder.program(), request, inst);
    EXPECT_EQ(second.out, trace_file_failed()) << "the failure line alone";
    held = false;

    EXPECT_EQ(busy->wait(), 0);
    const std::string busy_trace = mask_trace(read_file(inst + "/Profiler.Trc"));
    // The same run alone, in an installation of its own.
    const std::string alone_inst = folder.unix_path("alone");
    install(alone_inst);
    const RunResult alone = run_windows(folder.program(), request, alone_inst);
    EXPECT_TRUE(exited_zero(alone)) << alone.err;
    EXPECT_EQ(e2e::count_of(alone.out, "<Value>4369</Value>"), 30u) << alone.out;
    EXPECT_EQ(read_file(busy_output), alone.out) << "every variable read";
    EXPECT_EQ(busy_trace, mask_trace(read_file(alone_inst + "/Profiler.Trc")))
        << "untouched by the second run";
}

INSTANTIATE_TEST_SUITE_P(Builds, FailingControllerTest, ::testing::ValuesIn(arches()), ArchName());

}  // namespace
}  // namespace pelorin::windows
