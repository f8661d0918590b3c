// The controller's operating state as the first channel: the key, every flavour, the library
// without the query, a refused query, the time limit and the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace pelorin::testing {
namespace {

// Runs the whole program against a scripted controller and checks what the state line in the
// profile changes in the output, the trace and the order of calls. A StateSite writes the profile
// with that line and fills the merkers; a test then adjusts the script or the environment and
// calls run(). Expected documents are the example document with the state channel put in front, or
// are spelled out where an error entry replaces it. These arguments are shared by the tests that
// read the two usual merker words.
const std::vector<std::string> kMerkers = {"Boiler.prf", "Merkers,Strt=10,To=12"};

// Puts the given line in fifth place, so the fixture must have at least four lines.
std::string boiler(const std::string& state_line) {
    std::vector<std::string> lines = at_address(fixture_lines("Boiler.prf"), "192.0.2.10");
    lines.insert(lines.begin() + 4, state_line);
    return lf(lines);
}

struct StateSite : Installation {
    explicit StateSite(const std::string& kind, const std::string& state_line = "SPS-State..: yes")
        : Installation(kind) {
        profile("Boiler.prf", boiler(state_line));
        // Bytes 10 to 13 hold two words with the high byte first: 0x04B0 is 1200 for MW10 and
        // 0x0003 is 3 for MW12.
        plc.areas['M'] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xB0, 0x00, 0x03};
    }
};

// The example document with `first` in front of its channels.
std::string with_first_channel(const std::string& kind, const std::vector<std::string>& first) {
    std::string document = example_document(kind);
    const std::string lines = crlf(first);
    // The statistic and context documents start with their channels, so the lines go to the very
    // front; the XML one needs them after its opening tag.
    const std::size_t at = kind == "statistic" || kind == "context"
                               ? 0
                               : document.find("<Prtg>\r\n") + std::string("<Prtg>\r\n").size();
    return document.insert(at, lines);
}

// The text shows up in the statistic and context flavours only; the XML flavour carries the number
// and the name of a lookup.
struct StateCase {
    int status;
    const char* text;
    const char* value;
};

class StateChannel : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateChannel, FirstInEveryFlavour) {
    const StateCase& c = GetParam();
    const std::string value = c.value;
    const std::string text = c.text;
    for (const std::string kind : {"prtg", "statistic", "context"}) {
        SCOPED_TRACE(kind);
        StateSite site(kind);
        site.plc.cpu_status = c.status;
        // The blank line is part of the channel's own lines: before it in XML, after it in the
        // statistic flavour, and absent in the context flavour.
        const std::vector<std::string> first =
            kind == "prtg" ? std::vector<std::string>{"", "<Result><Channel>CPU state</Channel>",
                                                      "<ValueLookup>pelorin.cpustate</ValueLookup>",
                                                      "<Value>" + value + "</Value></Result>"}
            : kind == "statistic"
                ? std::vector<std::string>{"Message.CPU_state: CPU state (" + text + ")",
                                           "Statistic.CPU_state: " + value, ""}
                : std::vector<std::string>{"ConText.CPU_state " + value + ", <CPU state (" + text +
                                           ")>"};
        EXPECT_EQ(site.run(kMerkers), with_first_channel(kind, first));
    }
}

INSTANTIATE_TEST_SUITE_P(States, StateChannel,
                         ::testing::Values(StateCase{0x08, "RUN", "8"},
                                           StateCase{0x04, "STOP", "4"},
                                           StateCase{0x00, "unknown", "0"},
                                           // A number the lookup does not know is unknown.
                                           StateCase{0x10, "unknown", "0"}));

TEST(StateChannel, WithoutTheKeyNothingIsAsked) {
    Installation site;
    // A comment line takes the place of the key, so the rest of the profile keeps its line
    // positions.
    site.profile("Boiler.prf", boiler("* no state line"));
    site.plc.areas['M'] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xB0, 0x00, 0x03};
    EXPECT_EQ(site.run(kMerkers), example_document("prtg"));
    for (const std::string& call : site.plc.calls) {
        // The status call is recorded without arguments, so comparing the whole entry is enough.
        EXPECT_NE(call, "GetPlcStatus");
    }
}

TEST(StateChannel, AskedAfterTheClockAndTracedLikeARead) {
    StateSite site("context");
    site.run({"Boiler.prf", "Merkers,Strt=10,To=10", "Profiler.Prf"});
    const auto& calls = site.plc.calls;
    const auto clock = std::find(calls.begin(), calls.end(), "GetPlcDateTime");
    // Stops the test if the clock query is missing or fewer than two calls follow it; otherwise
    // clock + 3 would run past the end.
    ASSERT_GE(std::distance(clock, calls.end()), 3);
    EXPECT_EQ(std::vector<std::string>(clock, clock + 3),
              (std::vector<std::string>{"GetPlcDateTime", "GetPlcStatus", "MBRead(10,2)"}));
    const std::string trace = site.trace_text();
    // The dump shows the status 0x08 as a single byte, and the trace of the first variable must
    // follow directly.
    EXPECT_NE(trace.find("12:34:56 Get CPU state: SZL 0x0424\r\n"
                         "12:34:56 DMP 08  .. .. .. .. .. .. .. .. .. .. .. .. ..\r\n"
                         "12:34:56 Get MW: Start=10"),
              std::string::npos)
        << trace;
}

// The variables are still read; the entry takes the summary's place, as a failed read does.
TEST(StateChannel, NotOfferedOrRefusedIsAnEntryAndTheVariablesFollow) {
    // Both halves of the test expect these same lines after their error entry.
    const std::string rest = crlf({"ConText.MW10__Tank_level 1200, <MW10: Tank level (l)>",
                                   "ConText.MW12__Pump_state 3, <MW12: Pump state (#)>", ""});
    StateSite lacking("context");
    // The program then gets a function table whose Cli_GetPlcStatus is null.
    lacking.env.plc_status_present = false;
    EXPECT_EQ(lacking.run(kMerkers),
              crlf({"# Error: CPU state: not offered by the library"}) + rest);

    StateSite refusing("context");
    // The code is kNoBlock, whose text the script knows, so the entry ends in that text rather
    // than a bare number.
    refusing.plc.results["GetPlcStatus"] = {0x00C00000};
    EXPECT_EQ(refusing.run(kMerkers),
              crlf({"# Error: CPU state: SPS CPU : Item not available"}) + rest);
}

TEST(StateChannel, LeftOutByTheTimeLimitCountsAmongTheVariablesNotRead) {
    StateSite site("context");
    // The clock query leaves less than the 3 s of one more call.
    site.plc.on_call = [&site](const std::string& call) {
        if (call == "GetPlcDateTime") {
            // Of the 45 s only 45000 - 43000 = 2000 ms remain. The state and both merker words are
            // then left out, which makes the 3 in the message.
            site.env.clock_ms = 43000;
        }
    };
    EXPECT_EQ(site.run(kMerkers),
              crlf({"# Error: Run time limit of 45 s reached: 3 variables not read", ""}));
}

TEST(StateChannel, CountsTowardTheStatisticFlavoursTenChannels) {
    StateSite site("statistic");
    std::vector<std::string> lines = at_address(fixture_lines("Boiler.prf"), "192.0.2.10");
    lines.insert(lines.begin() + 4, "SPS-State..: yes");
    // Ten bytes and the state make eleven channels, one too many: the state and b0 to b8 fill the
    // ten places and b9 drops out.
    for (int i = 0; i < 10; ++i) {
        lines.push_back("* MB" + std::to_string(30 + i) + ": b" + std::to_string(i));
    }
    site.profile("Boiler.prf", lf(lines));
    // The 14 bytes set up by StateSite do not reach MB39, so a larger area replaces them.
    site.plc.areas['M'] = std::vector<uint8_t>(64, 0);
    const std::string out = site.run({"Boiler.prf", "Merkers,Strt=30,To=39"});
    EXPECT_NE(out.find("Statistic.CPU_state: 8"), std::string::npos);
    EXPECT_NE(out.find("MB38__b8"), std::string::npos);
    EXPECT_EQ(out.find("MB39__b9"), std::string::npos) << out;
}

TEST(StateChannel, AnyOtherValueIsError1007) {
    // Only the exact word "yes" is accepted: case, trailing words and an empty value all matter.
    // Even "no" is an error, so the state is switched off by leaving the line out.
    for (const std::string value : {"no", "Yes", "", "yes please"}) {
        StateSite site("prtg", "SPS-State..: " + value);
        EXPECT_NE(site.run(kMerkers).find("Error 1007: Profile Parameters invalid..."),
                  std::string::npos)
            << value;
    }
}

}  // namespace
}  // namespace pelorin::testing
