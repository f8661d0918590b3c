// The example documents of every installation kind from each Windows build, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "windows_support.h"

namespace pelorin::windows {
namespace {

class DocumentTest : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(DocumentTest, ExampleRequest) {
    const auto& [arch, kind] = GetParam();
    ExamplePlc plc;
    CaseFolder folder(arch);
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, kind, plc.address());

    const RunResult run = run_windows(folder.program(), example_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, example_document(kind));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DocumentTest,
    ::testing::Combine(::testing::ValuesIn(arches()),
                       ::testing::Values("prtg", "client", "statistic", "context")),
    [](const auto& row) { return std::get<0>(row.param) + "_" + std::get<1>(row.param); });

class BatchTest : public ::testing::TestWithParam<std::string> {};

// Batched reads go through the library's multi-item call: the same bytes, in one request.
TEST_P(BatchTest, ExampleRequestInOneRequest) {
    ExamplePlc plc;
    CaseFolder folder(GetParam());
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", plc.address());
    std::ofstream(inst + "/Boiler.prf", std::ios::app) << "SPS-Reads..: batch\n";
    std::vector<std::string> args = example_request();
    args.push_back("Profiler.Prf");

    const RunResult run = run_windows(folder.program(), args, inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, example_document("prtg"));
    std::string batch_lines;
    const std::string trace = mask_trace(read_file(inst + "/Profiler.Trc"));
    for (std::size_t at = trace.find(" Get Batch"); at != std::string::npos;
         at = trace.find(" Get Batch", at + 1)) {
        batch_lines += trace.substr(at + 1, trace.find('\n', at) + 1 - (at + 1));
    }
    EXPECT_EQ(batch_lines, crlf({"Get Batch: Items=1, Bytes=4"})) << trace;
}

INSTANTIATE_TEST_SUITE_P(Builds, BatchTest, ::testing::ValuesIn(arches()), ArchName());

}  // namespace
}  // namespace pelorin::windows
