// The scan runs again and again in one process: nothing of one scan outlives it.
#include <gtest/gtest.h>

#include "app/invocation.h"
#include "app/run.h"
#include "app/start.h"
#include "output/flavours.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

TEST(ScanAgain, TenThousandScansOfOneSetupGiveTheOneShotDocument) {
    Installation site;
    site.profile("Boiler.prf",
                 lf(at_address(fixture_lines("Boiler.prf"), "192.0.2.10")) + "SPS-State..: yes\n");
    site.plc.areas['M'] = std::vector<uint8_t>(64, 0);
    site.plc.areas['M'][10] = 0x04;
    site.plc.areas['M'][11] = 0xB0;
    site.plc.areas['M'][20] = 0x42;
    site.plc.areas['M'][21] = 0x91;
    const std::vector<std::string> arguments = {"Boiler.prf", "Merkers,Strt=10,To=30"};
    const std::string one_shot = site.run(arguments);
    ASSERT_NE(one_shot.find("<Value>1200</Value>"), std::string::npos) << one_shot;

    pelorin::Setup setup;  // qualified: gtest's Test has a Setup of its own
    StartError err;
    Invocation invocation;
    invocation.rest = arguments;
    ASSERT_TRUE(start(site.env, invocation, Command::kRun, &setup, &err)) << err.message;
    for (int i = 0; i < 10000; ++i) {
        site.env.out.clear();
        site.plc.calls.clear();
        const auto writer = flavour_of(InstallKind::kPrtg)
                                .make_writer({site.env, "Boiler.prf", "Merkers,Strt=10,To=30"});
        TraceLog trace(site.env);
        run_scan(site.env, setup, *writer, trace);
        ASSERT_EQ(site.env.out, one_shot) << "scan " << i;
        // Each scan connects its own client and frees it.
        ASSERT_EQ(site.plc.calls.front(), "Create");
        ASSERT_EQ(site.plc.calls.back(), "Destroy(24301)");
    }
}

}  // namespace
}  // namespace pelorin::testing
