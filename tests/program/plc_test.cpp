// The client wrapper, its list results, clock conversion, hex4_value and the entries of failed
// calls.
#include <gtest/gtest.h>

#include "core/text.h"
#include "core/ts7client.h"
#include "plc/connection.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

TEST(Hex4Value, FourDigitsWithOptionalDollar) {
    struct Case {
        const char* text;
        int value;
    };
    for (const Case& c :
         {Case{"$1a2B", 6699}, Case{"$01023", 258}, Case{"01023", 0}, Case{"12G4", 4612},
          Case{"0x12", 18}, Case{"", 0}, Case{"$", 0}, Case{"FFFF", 65535}, Case{"ffff", 65535},
          Case{"0100", 256}, Case{"$12", 0}, Case{"2000", 8192}}) {
        EXPECT_EQ(hex4_value(c.text), c.value) << c.text;
    }
}

S7ClockRecord record(int year, int mon, int mday, int hour, int min, int sec) {
    S7ClockRecord r{};
    r.year = year;
    r.mon = mon;
    r.mday = mday;
    r.hour = hour;
    r.min = min;
    r.sec = sec;
    return r;
}

TEST(ClockRecordToDateTime, ValidDatesAndTheZeroValue) {
    EXPECT_EQ(ClockRecordToDateTime(record(121, 11, 31, 23, 59, 59)),
              (DateTime{2021, 12, 31, 23, 59, 59}));
    EXPECT_EQ(ClockRecordToDateTime(record(124, 1, 29, 0, 0, 0)), (DateTime{2024, 2, 29, 0, 0, 0}));
    EXPECT_EQ(ClockRecordToDateTime(record(100, 1, 29, 0, 0, 0)), (DateTime{2000, 2, 29, 0, 0, 0}));
    for (const S7ClockRecord& bad :
         {record(121, 12, 1, 0, 0, 0), record(121, 0, 1, 24, 0, 0), record(123, 1, 29, 0, 0, 0),
          record(200, 1, 29, 0, 0, 0), record(121, 0, 0, 0, 0, 0), record(121, 0, 1, 0, 60, 0),
          record(121, 0, 1, 0, 0, -1), record(-1901, 0, 1, 0, 0, 0), record(8100, 0, 1, 0, 0, 0),
          record(INT32_MAX, INT32_MAX, 1, 0, 0, 0), record(121, -1, 1, 0, 0, 0)}) {
        EXPECT_EQ(ClockRecordToDateTime(bad), DateTime{});
    }
}

TEST(TS7Client, ClockFailureLeavesTheValueAndConnectedNeedsASuccessfulCall) {
    ScriptedPlc plc;
    TS7Client client(ScriptedPlc::api());
    DateTime value{2000, 1, 1, 1, 1, 1};
    plc.results["GetPlcDateTime"] = {5};
    EXPECT_EQ(client.GetPlcDateTime(value), 5);
    EXPECT_EQ(value, (DateTime{2000, 1, 1, 1, 1, 1}));
    EXPECT_EQ(client.GetPlcDateTime(value), 0);
    EXPECT_EQ(value, (DateTime{2021, 12, 31, 23, 59, 59}));

    plc.connected_flags = {1, 1, 0};
    plc.results["GetConnected"] = {0, 7};
    EXPECT_TRUE(client.Connected());
    EXPECT_FALSE(client.Connected());  // the call failed although the flag was set
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.PduRequested(), 480);
    EXPECT_EQ(client.PduNegotiated(), 240);
}

TEST(TS7Client, DestroyReleasesTheHandleOnce) {
    ScriptedPlc plc;
    { TS7Client client(ScriptedPlc::api()); }
    EXPECT_EQ(plc.calls, (std::vector<std::string>{"Create", "Destroy(24301)"}));
}

TEST(TS7Client, ListResultsAsFetchesWithTheCodeOfAFailure) {
    struct Case {
        int32_t result;  // what the library set in the request
        Fetch fetch;
        int code;
    };
    const Case cases[] = {
        {0, Fetch::kOk, 0},
        {509, Fetch::kNoTime, 0},  // kept back by the time limit: no call was made
        {0x00A00000, Fetch::kFailed, 0x00A00000},
        {-1, Fetch::kFailed, -1},
    };
    for (const Case& c : cases) {
        TQbRequest request{};
        request.Result = c.result;
        int code = 12345;
        EXPECT_EQ(TS7Client::ListResult(request, &code), c.fetch) << c.result;
        EXPECT_EQ(code, c.code) << c.result;
    }
}

TEST(ErrorText, TextUpToNulOrTheWholeBufferOrTheFailureText) {
    ScriptedPlc plc;
    plc.error_texts[1] = "TCP : Connection refused";
    plc.error_texts[2] = std::string(2000, 'x');
    EXPECT_EQ(ErrorText(ScriptedPlc::api(), 1), "TCP : Connection refused");
    EXPECT_EQ(ErrorText(ScriptedPlc::api(), 2), std::string(1024, 'x'));
    EXPECT_EQ(ErrorText(ScriptedPlc::api(), 3), "LIB : Error getting text");
}

// A trace kept in memory.
struct TraceLines final : Tracer {
    bool tracing() const override { return true; }
    void trace(std::string_view message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

TEST(FailureEntry, OperationAndLibraryTextTrimmedAndTracedAsMade) {
    Installation site;
    TS7Client client(ScriptedPlc::api());
    TraceLines trace;
    const PlcLink link{client, site.env, 45000, trace};
    site.plc.error_texts[9] = "\t CPU : Item not available \r\n";
    EXPECT_EQ(failure_entry(link, 9, " MW-Read "), "MW-Read: SPS CPU : Item not available");
    EXPECT_EQ(failure_entry(link, INT32_MIN, "DB-Read"), "DB-Read: SPS Library Error (-1)");
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"SPS MW-Read --> SPS CPU : Item not available",
                                                     "SPS DB-Read --> SPS Library Error (-1)"}));
}

}  // namespace
}  // namespace pelorin::testing
