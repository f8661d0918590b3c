// Controllers that refuse, reset, never accept or fall silent, through Winsock: each attempt
// fails as it should, once more after the pause, and the trace says why.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "scripted_server.hpp"
#include "windows_support.h"

namespace pelorin::windows {
namespace {

using std::chrono::milliseconds;

class FailingControllerTest : public ::testing::TestWithParam<std::string> {};

// Runs the traced example request against `address` and expects both attempts to fail with
// `error`, within the time range.
void expect_failed_run(const CaseFolder& folder, const std::string& address,
                       const std::string& error, milliseconds lowest, milliseconds highest) {
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", address);

    const RunResult run = run_windows(folder.program(), traced_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, failed_connection_document(error));
    EXPECT_EQ(mask_trace(read_file(inst + "/Profiler.Trc")),
              failed_connection_trace(address, error));
    EXPECT_GE(run.elapsed, lowest);
    EXPECT_LT(run.elapsed, highest);
}

TEST_P(FailingControllerTest, RefusedThenRetriedAfterThePause) {
    CaseFolder folder(GetParam());
    e2e::RefusingPort port;
    expect_failed_run(folder, port.address(), "TCP : Connection refused", milliseconds(1000),
                      milliseconds(10000));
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
    EXPECT_LT(run.elapsed, milliseconds(10000));
}

// Two 3 s connect timeouts and the pause between.
TEST_P(FailingControllerTest, NeverAcceptingTimesOutTwice) {
    CaseFolder folder(GetParam());
    support::FullListener controller;
    expect_failed_run(folder, controller.address(), "TCP : Connection timed out",
                      milliseconds(7000), milliseconds(20000));
}

// The silent controller keeps a traced run busy for two receive timeouts; meanwhile others may
// read its trace file but not write it, and a second traced run is turned away.
TEST_P(FailingControllerTest, SilentWhileItsTraceFileIsBusy) {
    CaseFolder folder(GetParam());
    e2e::SilentListener controller;
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", controller.address());
    const std::string busy_output = folder.unix_path("busy.out");
    const auto begin = support::Clock::now();
    auto busy = start_windows(folder.program(), traced_request(), inst, busy_output);
    ASSERT_TRUE(wait_for_text(inst + "/Profiler.Trc", "Connection-Type", milliseconds(20000)))
        << "the run against the silent controller did not get to its connection";

    const RunResult probe = run_windows(folder.windows_path("pelorin\\file_holder.exe"),
                                        {"probe", folder.windows_path("inst\\Profiler.Trc")}, inst);
    EXPECT_EQ(without_cr(probe.out), "read ok\nwrite refused\n") << probe.err;
    const RunResult second = run_windows(folder.program(), traced_request(), inst);
    EXPECT_EQ(second.out, trace_file_failed()) << "the failure line alone";

    EXPECT_EQ(busy->wait(), 0);
    const auto elapsed = support::Clock::now() - begin;
    EXPECT_EQ(read_file(busy_output), failed_connection_document("TCP : Receive timed out"));
    EXPECT_EQ(mask_trace(read_file(inst + "/Profiler.Trc")),
              failed_connection_trace(controller.address(), "TCP : Receive timed out"))
        << "untouched by the second run";
    EXPECT_GE(elapsed, milliseconds(7000)) << "two 3 s timeouts and the pause between";
    EXPECT_LT(elapsed, milliseconds(20000));
}

INSTANTIATE_TEST_SUITE_P(Builds, FailingControllerTest, ::testing::ValuesIn(arches()), ArchName());

}  // namespace
}  // namespace pelorin::windows
