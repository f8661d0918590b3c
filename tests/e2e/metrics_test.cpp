// The example request in the Prometheus and Influx flavours against the simulator, byte for
// byte but for the run's duration, and the README showing the same text.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

// The duration after `key` up to `end` becomes the example documents' 0.012.
std::string mask_duration(std::string text, const std::string& key, char end) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return text;
    }
    const std::size_t from = at + key.size();
    return text.replace(from, text.find(end, from) - from, "0.012");
}

class MetricsDocumentTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MetricsDocumentTest, ExampleRequestByteForByte) {
    const std::string kind = GetParam();
    Simulator plc(R"({"merkers": {"size": 32, "values": [
        {"at": 10, "int": 1200}, {"at": 12, "int": 3}, {"at": 20, "real": 72.5}]}})");
    Installation site(kind);
    // One run: the duration differs from run to run, so the read modes are not compared.
    site.profile("Boiler.prf", at_address(fixture_lines("Boiler.prf"), plc.address()));
    const RunResult run = run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=12"});
    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    const std::string masked =
        kind == "prometheus"
            ? mask_duration(run.out,
                            "pelorin_scan_duration_seconds{profile=\"Boiler\",request=\"Merkers,"
                            "Strt=10,To=12\"} ",
                            '\n')
            : mask_duration(run.out, ",duration=", ',');
    EXPECT_EQ(masked, example_document(kind));
}

TEST_P(MetricsDocumentTest, ShownInTheReadme) {
    const std::string readme = read_file(PELORIN_E2E_README);
    EXPECT_NE(readme.find(example_document(GetParam())), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MetricsDocumentTest, ::testing::Values("prometheus", "influx"),
                         [](const auto& param_info) { return std::string(param_info.param); });

}  // namespace
}  // namespace pelorin::e2e
