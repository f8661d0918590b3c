// The trace file under Windows' sharing rules: held by another process, a run neither starts
// nor empties it; released, the next run replaces it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "windows_support.h"

namespace pelorin::windows {
namespace {

using std::chrono::milliseconds;

class TraceFileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TraceFileTest, HeldByAnotherProcessThenReplaced) {
    ExamplePlc plc;
    CaseFolder folder(GetParam());
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", plc.address());
    const std::string holder_output = folder.unix_path("holder.out");
    // The holder's output goes to a file because the case has to read it while the holder is still
    // running.
    auto holder = start_windows(
        folder.windows_path("pelorin\\file_holder.exe"),
        {"hold", folder.windows_path("inst\\Profiler.Trc"), folder.windows_path("release"), "30"},
        inst, holder_output);
    // Without this wait the program could reach Profiler.Trc before the holder does, and the
    // outcome would depend on timing.
    ASSERT_TRUE(wait_for_text(holder_output, "holding", milliseconds(60000)))
        << read_file(holder_output);

    const RunResult held = run_windows(folder.program(), traced_request(), inst);

    EXPECT_TRUE(exited_zero(held)) << held.err;
    EXPECT_EQ(held.out, trace_file_failed());
    EXPECT_GE(held.elapsed, milliseconds(1000)) << "the pause before the end";
    // ends_within starts the program once more, in a folder of its own, so the held trace file is
    // not touched by the measuring.
    EXPECT_LT(held.elapsed, ends_within(folder, milliseconds(1000)));
    EXPECT_EQ(read_file(inst + "/Profiler.Trc"), crlf({"held by another run"}))
        << "the holder's content intact";
    // Creating this file is the signal: the holder was given the same path in its Windows form.
    // The temporary stream closes at the end of the statement, so the file exists before the wait
    // below.
    std::ofstream(folder.unix_path("release")) << "";
    // The second run starts only after the holder has exited, so its hold on the file is surely
    // gone by then.
    EXPECT_EQ(holder->wait(), 0) << read_file(holder_output);
    EXPECT_EQ(without_cr(read_file(holder_output)), "holding\nreleased\n");

    const RunResult traced = run_windows(folder.program(), traced_request(), inst);

    EXPECT_TRUE(exited_zero(traced)) << traced.err;
    EXPECT_EQ(traced.out, example_document("prtg"));
    std::vector<std::string> trace = trace_start(plc.address());
    // Strt=10,To=12 shows up as two reads of two bytes each, at 10 and at 12, each followed by its
    // dump line.
    trace.insert(trace.end(), {"hh:mm:ss SPS Connected: " + plc.address() + " Rack=0, Slot=2",
                               "hh:mm:ss PDU Requested = 960", "hh:mm:ss PDU Negotiated = 960",
                               "hh:mm:ss PDU Date/Time: DD.MM.YY hh:mm",
                               "hh:mm:ss Get MW: Start=10, Items=2, Size=2",
                               "hh:mm:ss DMP 04 B0  .. .. .. .. .. .. .. .. .. .. .. ..",
                               "hh:mm:ss Get MW: Start=12, Items=2, Size=2",
                               "hh:mm:ss DMP 00 03  .. .. .. .. .. .. .. .. .. .. .. ..",
                               "hh:mm:ss SPS Ending Connection..."});
    // Comparing the whole file also proves that the holder's line is gone, so the trace was
    // replaced and not appended to.
    EXPECT_EQ(mask_trace(read_file(inst + "/Profiler.Trc")), crlf(trace));
}

INSTANTIATE_TEST_SUITE_P(Builds, TraceFileTest, ::testing::ValuesIn(arches()), ArchName());

}  // namespace
}  // namespace pelorin::windows
