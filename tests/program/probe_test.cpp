// The probe against the scripted library: the report of a good run, the hint of each cause,
// a new connection after a break, batched reads probed singly, start errors and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/invocation.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

const std::vector<std::string> kHeader = {"Description: Boiler house", "IP-Addr....: 192.0.2.10",
                                          "SPS-Rack...: 0", "SPS-Slot...: 2"};

// The exit code and the whole report of one probe, held together so that a test can check both
// after a single call.
struct Probed {
    int code;
    std::string out;
};

// An installation with one profile, Probe.prf, and a scripted controller whose memory gives known
// values. The constructor's hook captures this, so a site has to stay where it was built: a copy's
// hook would still advance the clock of the original.
struct ProbeSite : Installation {
    explicit ProbeSite(const std::vector<std::string>& variables,
                       const std::vector<std::string>& extra_header = {}) {
        // The header comes first, then the extra settings, then the variables. A test can
        // therefore add a setting such as "SPS-Reads..: batch" without repeating the header.
        std::vector<std::string> lines = kHeader;
        lines.insert(lines.end(), extra_header.begin(), extra_header.end());
        lines.insert(lines.end(), variables.begin(), variables.end());
        profile("Probe.prf", lf(lines));
        // Words are read high byte first. Bytes 10 and 11 are 0x04 0xB0, so MW10 gives 4 * 256 +
        // 176 = 1200. Bytes 12 and 13 are 0x00 0x03, so MW12 gives 3. The area ends there: a test
        // that reads further must enlarge it first.
        plc.areas['M'] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xB0, 0x00, 0x03};
        // 0x02 has bit 1 set, which is why E0.1 is reported as 1.
        plc.areas['E'] = {0x02};
        // Twelve bytes are just enough for DBW10, which takes bytes 10 and 11. With 0x2A in the
        // low byte it reads 42. No other block is set up, so DB7 can stand for a missing one.
        plc.blocks[5] = std::vector<uint8_t>(12, 0);
        plc.blocks[5][11] = 0x2A;
        // Every library call takes 5 ms, so the report's times have something to show.
        plc.on_call = [this](const std::string&) { env.clock_ms += 5; };
    }

    // Runs the command as a user would, with the request words after the profile's name. The
    // output is cleared first, so the result holds this run alone. The call list is not cleared; a
    // test that compares the calls of two runs has to do that itself.
    Probed probe(const std::vector<std::string>& request = {}) {
        std::vector<std::string> arguments = {"--probe", "Probe.prf"};
        arguments.insert(arguments.end(), request.begin(), request.end());
        env.out.clear();
        const int code = run_command(env, arguments);
        return {code, env.out};
    }

    // Counts by prefix, since the list holds each read with its arguments. "MBRead" counts
    // "MBRead(10,2)" and "MBRead(12,2)" alike, while "DBRead(7,0,2)" picks out one particular
    // read.
    std::size_t calls_named(const std::string& name) const {
        return static_cast<std::size_t>(
            std::count_if(plc.calls.begin(), plc.calls.end(),
                          [&](const std::string& call) { return call.rfind(name, 0) == 0; }));
    }
};

// Deliberately not in address order, so that the report's order shows the sorting. The escape \x07
// ends at the "s" of "state" because that is no hexadecimal digit; a name going on with a letter
// from a to f would be swallowed into the escape. The last line has neither unit nor type, and its
// value is reported with "State".
const std::vector<std::string> kFourVariables = {
    "* MW10: Tank level;l;Int", "* MW12: Pump\x07state;;Int", "* DB5.DBW10: Flow;m3/h;Int",
    "* E0.1: Door closed"};

// The read requests a call list holds: the single reads and the multi-item reads.
std::vector<std::string> read_requests(const std::vector<std::string>& calls) {
    // Keeps the order of the calls, because the comparison of probe and run is about order as well
    // as content. The search for "Read" finds MBRead, DBRead and ReadMultiVars alike, but passes
    // over calls such as ConnectTo or GetPlcDateTime.
    std::vector<std::string> reads;
    for (const std::string& call : calls) {
        if (call.find("Read") != std::string::npos) {
            reads.push_back(call);
        }
    }
    return reads;
}

// A probe must meet the sensor's failure: it sends the run's read requests, grouped as the run
// groups them, in the run's order, whatever the order of the file.
TEST(Probe, SendsTheReadRequestsOfTheRunInBothModes) {
    // Two pairs of neighbours, interleaved and with the higher pair first. Sorted they are 10, 12,
    // 40, 42. In batch mode MW10 and MW12 join to four bytes from M10, and MW40 and MW42 to four
    // bytes from M40.
    const std::vector<std::string> file_order = {"* MW40: C;;Int", "* MW10: A;;Int",
                                                 "* MW42: D;;Int", "* MW12: B;;Int"};
    for (const char* reads : {"single", "batch"}) {
        SCOPED_TRACE(reads);
        ProbeSite site(file_order, {std::string("SPS-Reads..: ") + reads});
        site.env.multi_read_present = true;
        // MW42 takes bytes 42 and 43, but the site's area has 14 bytes. Without the resize the
        // upper two reads would lie outside it.
        site.plc.areas['M'].resize(64, 0);
        site.plc.calls.clear();
        const Probed probed = site.probe({"Merkers,Strt=0,To=99"});
        EXPECT_EQ(probed.code, 0) << probed.out;
        const std::vector<std::string> probe_reads = read_requests(site.plc.calls);

        // The probe's calls must go before the ordinary run starts, or run_reads would hold both
        // sets and could not equal the probe's.
        site.plc.calls.clear();
        site.run({"Probe.prf", "Merkers,Strt=0,To=99"});
        const std::vector<std::string> run_reads = read_requests(site.plc.calls);
        EXPECT_EQ(probe_reads, run_reads);
        // Comparing the two lists with each other would also succeed if both were empty or both
        // grouped wrongly. The literal list pins down what the run itself sends.
        EXPECT_EQ(run_reads, std::string(reads) == "single"
                                 ? (std::vector<std::string>{"MBRead(10,2)", "MBRead(12,2)",
                                                             "MBRead(40,2)", "MBRead(42,2)"})
                                 : (std::vector<std::string>{"ReadMultiVars(M10+4,M40+4)"}));
    }
}

// The whole report is compared, so any change of wording, order or number of library calls shows
// here. The clock offset is 86399 s for 23:59:59 less 45296 s for 12:34:56, which gives 41103.
// Connecting takes 15 ms, three calls of 5 ms.
TEST(Probe, GoodRunReportsEveryStepAndExitsZero) {
    ProbeSite site(kFourVariables);
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 0);
    // The clock: 31.12.2021 23:59:59 against this machine's 31.12.2021 12:34:56. The bell in a
    // name is blanked. Thirteen calls of 5 ms up to the summary, the disconnect included.
    // Without a request, every line in the run's order: by address, then by the line's text.
    EXPECT_EQ(result.out,
              crlf({"Connection: 192.0.2.10, port 102, rack 0 slot 2, type PG, TSAP local 01.00 "
                    "remote 01.02: ok in 15 ms",
                    "PDU length: 240 bytes (asked for 480)",
                    "Controller clock: 2021-12-31 23:59:59, offset +41103 s from this machine",
                    "CPU state: RUN", "Read E0.1: Door closed: ok, 1 State",
                    "Read DB5.DBW10: Flow: ok, 42 m3/h", "Read MW10: Tank level: ok, 1200 l",
                    "Read MW12: Pump state: ok, 3",
                    "Summary: 4 variables read, 0 failed, 0 not read, 65 ms in all"}));
    EXPECT_EQ(site.calls_named("Disconnect"), 1u);
}

// MW10 lies below Strt=12, and the request asks for Merkers, so of the four variables MW12 alone
// remains. The summary's count of 1 proves that nothing else was read. The profiler argument is
// accepted, yet leaves no trace file behind.
TEST(Probe, RequestSelectsAndWritesNoTrace) {
    ProbeSite site(kFourVariables);
    const Probed result = site.probe({"Merkers,Strt=12,To=20", "Profiler.Prf"});

    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.out.find("\r\nRead MW12: Pump state: ok, 3\r\nSummary: 1 variables read"),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(site.env.is_file(site.dir + "/Profiler.Trc"));
}

// One failure of the library and the report lines that must follow from it. The code and the text
// are given separately, so that a row can pair a known code with a different text, or a known text
// with an unknown code.
struct HintCase {
    const char* name;
    const char* function;  // the call that fails
    int code;
    const char* text;
    const char* variable;
    // Empty for the connect cases, where a duration stands before the library's text. The search
    // then looks for the text and the line end alone.
    const char* failed_line;  // up to the library's text
    const char* hint;         // the hint's start; empty: no hint line
};

// GoogleTest finds this overload through the namespace of HintCase, so it has to stay beside the
// type. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(ProbeHint, FollowsTheFailure) {
    const HintCase& c = GetParam();
    ProbeSite site({c.variable});
    // The scripted library answers with this text for the code. The report must quote it word for
    // word, since the test searches for it below.
    site.plc.error_texts[c.code] = c.text;
    // Both connect attempts fail alike; a read fails once.
    site.plc.results[c.function] = {c.code, c.code};
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 1);
    // The line end belongs to the pattern, so that whatever follows it is the start of the next
    // report line. That is where a hint has to stand.
    const std::string failure = std::string(c.failed_line) + c.text + "\r\n";
    const std::size_t at = result.out.find(failure);
    // Must stop the test here. Adding a length to npos wraps around to a small offset, and the
    // checks below would then look at an unrelated part of the report.
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::string after = result.out.substr(at + failure.size());
    // rfind with position 0 compares the start of the string and nothing further on. A hint that
    // belongs to a later line can therefore neither satisfy the one check nor upset the other.
    if (std::string(c.hint).empty()) {
        EXPECT_NE(after.rfind("  Hint:", 0), 0u) << after;
    } else {
        EXPECT_EQ(after.rfind(std::string("  Hint: ") + c.hint, 0), 0u) << after;
    }
}

// Breaks off before the duration, so that a test can append its own time and the library's text.
constexpr const char* kConnect =
    "Connection: 192.0.2.10, port 102, rack 0 slot 2, type PG, "
    "TSAP local 01.00 remote 01.02: failed after ";
constexpr const char* kRoute = "check \"IP-Addr....: \", the route, and that port 102 is open";

// The same failure can need different advice. Code 406 from DBRead means a missing data block and
// gets a hint, while 406 from MBRead gets none, as no block is involved. A row with an empty hint
// checks that the probe stays silent instead of guessing. The row names become parts of the test
// names, so they must be unique and hold letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(
    ByCode, ProbeHint,
    ::testing::Values(
        HintCase{"host_not_found", "ConnectTo", 102, "TCP : Host not found", "* MW10: A;;Int", "",
                 kRoute},
        HintCase{"refused", "ConnectTo", 103, "TCP : Connection refused", "* MW10: A;;Int", "",
                 kRoute},
        HintCase{"timed_out", "ConnectTo", 104, "TCP : Connection timed out", "* MW10: A;;Int", "",
                 kRoute},
        HintCase{"unreachable", "ConnectTo", 105, "TCP : Network unreachable", "* MW10: A;;Int", "",
                 kRoute},
        HintCase{"iso_rejected", "ConnectTo", 201, "ISO : Connection rejected", "* MW10: A;;Int",
                 "", "check rack and slot: S7-300 rack 0 slot 2, S7-1200/1500 rack 0 slot 1"},
        HintCase{"put_get", "MBRead", 416, "CPU : Function not available", "* MW10: A;;Int",
                 "Read MW10: A: failed: ", "the controller does not permit PUT/GET access"},
        HintCase{"no_block", "DBRead", 406, "CPU : Item not available", "* DB5.DBW10: F;;Int",
                 "Read DB5.DBW10: F: failed: ", "the data block does not exist"},
        HintCase{"item_not_on_block", "MBRead", 406, "CPU : Item not available", "* MW10: A;;Int",
                 "Read MW10: A: failed: ", ""},
        HintCase{"out_of_range", "DBRead", 403, "CPU : Address out of range", "* DB5.DBW10: F;;Int",
                 "Read DB5.DBW10: F: failed: ", "the range passes the end of the block or area"},
        HintCase{"access_denied", "MBRead", 402, "CPU : Access denied", "* MW10: A;;Int",
                 "Read MW10: A: failed: ", "the controller's protection level forbids the read"},
        HintCase{"receive_timeout", "MBRead", 109, "TCP : Receive timed out", "* MW10: A;;Int",
                 "Read MW10: A: failed: ", "the controller, or something on the way, accepted"},
        // Another library: other codes, the same causes in its texts.
        HintCase{"other_library_no_block", "DBRead", 0x00C00000, "CPU : Item not available",
                 "* DB5.DBW10: F;;Int",
                 "Read DB5.DBW10: F: failed: ", "the data block does not exist"},
        HintCase{"other_library_iso", "ConnectTo", 0x00010000, "ISO : Connection rejected",
                 "* MW10: A;;Int", "", "check rack and slot"},
        // A code of ours whose text is another library's: the text decides.
        HintCase{"code_of_ours_other_text", "MBRead", 403, "CPU : Access denied", "* MW10: A;;Int",
                 "Read MW10: A: failed: ", "the controller's protection level forbids the read"},
        HintCase{"no_row", "MBRead", 404, "CPU : Data type not supported", "* MW10: A;;Int",
                 "Read MW10: A: failed: ", ""}),
    [](const ::testing::TestParamInfo<HintCase>& row) { return std::string(row.param.name); });

TEST(Probe, ConnectionFailureEndsWithTheSummary) {
    ProbeSite site({"* MW10: A;;Int"});
    site.plc.error_texts[103] = "TCP : Connection refused";
    // One result for each attempt. With a single entry the second attempt would find no failure
    // scripted. Four calls of 5 ms and the pause of 1000 ms make the 1020 ms on the connection
    // line; the summary's 1030 ms include 10 ms more, two further calls.
    site.plc.results["ConnectTo"] = {103, 103};
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 1);
    // Both attempts with the pause between them, as a scan connects: four calls and 1 s.
    EXPECT_EQ(result.out,
              crlf({std::string(kConnect) + "1020 ms: TCP : Connection refused",
                    std::string("  Hint: ") + kRoute,
                    "Summary: 0 variables read, 0 failed, 0 not read, 1030 ms in all"}));
    EXPECT_EQ(site.calls_named("ConnectTo"), 2u);
}

// A break is repaired when the next step needs the connection, and the step that failed is not
// repeated: after the clock query the report goes on with the CPU state, and after MW10 with MW12.
TEST(Probe, BrokenConnectionIsMadeAnewBeforeTheNextStep) {
    ProbeSite site({"* MW10: A;;Int", "* MW12: B;;Int"});
    site.plc.error_texts[109] = "TCP : Receive timed out";
    // A scripted result supplies the error code, but the connection counts as broken because the
    // hook below clears connected. Both are needed for a failure that forces a new connection.
    site.plc.results["GetPlcDateTime"] = {109};
    site.plc.results["MBRead"] = {109};
    // The clock query and the first read each break the connection.
    site.plc.on_call = [&site](const std::string& call) {
        site.env.clock_ms += 5;
        // The hook gets the bare name of the call, while the call list holds it with its
        // arguments. The call is already listed when the hook runs, so a count of 1 means the
        // first read. The second read finds the count at 2 and leaves the connection alone.
        if (call == "GetPlcDateTime" || (call == "MBRead" && site.calls_named("MBRead") == 1)) {
            site.plc.connected = false;
        }
    };
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 1);
    const std::string hint =
        "  Hint: the controller, or something on the way, accepted the connection but does not "
        "answer";
    EXPECT_NE(
        result.out.find(
            crlf({"Controller clock: failed: TCP : Receive timed out", hint,
                  "Connection broken: connecting again: ok in 15 ms", "CPU state: RUN",
                  "Read MW10: A: failed: TCP : Receive timed out", hint,
                  "Connection broken: connecting again: ok in 15 ms", "Read MW12: B: ok, 3"}) +
            "Summary: 1 variables read, 1 failed, 0 not read"),
        std::string::npos)
        << result.out;
    // The first connection and one more after each of the two breaks.
    EXPECT_EQ(site.calls_named("ConnectTo"), 3u);
}

TEST(Probe, NoNewConnectionLeavesTheRestUnread) {
    ProbeSite site({"* MW10: A;;Int", "* MW12: B;;Int", "* MW14: C;;Int"});
    site.plc.error_texts[109] = "TCP : Receive timed out";
    site.plc.error_texts[103] = "TCP : Connection refused";
    site.plc.results["MBRead"] = {109};
    // The first entry lets the opening connection succeed. The two failures then use up both
    // attempts of the reconnection after the broken read.
    site.plc.results["ConnectTo"] = {0, 103, 103};
    site.plc.on_call = [&site](const std::string& call) {
        site.env.clock_ms += 5;
        if (call == "MBRead") {
            site.plc.connected = false;
        }
    };
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("Connection broken: connecting again: failed after 1020 ms: TCP : "
                              "Connection refused\r\n  Hint: check \"IP-Addr....: \""),
              std::string::npos)
        << result.out;
    // Once the reconnection has failed, the remaining variables are listed without a further
    // attempt, and they count as not read instead of failed. MW10 is the one failure, as its read
    // did reach the library.
    EXPECT_NE(result.out.find(crlf({"Read MW12: B: not read, no connection",
                                    "Read MW14: C: not read, no connection"}) +
                              "Summary: 0 variables read, 1 failed, 2 not read"),
              std::string::npos)
        << result.out;
    // MW12 and MW14 must not reach the library at all.
    EXPECT_EQ(site.calls_named("MBRead"), 1u);
}

// Three ways for the state query to yield nothing. A refusal on a standing connection and a
// library without the function leave the exit code at 0. A query that breaks the connection is a
// failure, even though the variable is read afterwards.
TEST(Probe, CpuStateThatIsNotOfferedIsNoFailure) {
    {
        SCOPED_TRACE("refused by the controller, the connection standing");
        ProbeSite site({"* MW10: A;;Int"});
        site.plc.error_texts[406] = "CPU : Item not available";
        site.plc.results["GetPlcStatus"] = {406};
        const Probed result = site.probe();
        EXPECT_EQ(result.code, 0) << result.out;
        EXPECT_NE(result.out.find(
                      "\r\nCPU state: not offered by the controller (CPU : Item not available)\r\n"
                      "Read MW10: A: ok, 1200\r\n"),
                  std::string::npos)
            << result.out;
    }
    {
        SCOPED_TRACE("a library without the query");
        ProbeSite site({"* MW10: A;;Int"});
        // The function is missing from the library itself, so the probe has to notice that before
        // calling it. The count of zero calls below checks this.
        site.env.plc_status_present = false;
        const Probed result = site.probe();
        EXPECT_EQ(result.code, 0) << result.out;
        EXPECT_NE(result.out.find("\r\nCPU state: not offered by the library\r\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(site.calls_named("GetPlcStatus"), 0u);
    }
    {
        SCOPED_TRACE("a query that broke the connection");
        ProbeSite site({"* MW10: A;;Int"});
        site.plc.error_texts[109] = "TCP : Receive timed out";
        site.plc.results["GetPlcStatus"] = {109};
        site.plc.on_call = [&site](const std::string& call) {
            // Clears connected on the state query and otherwise keeps the value as it is, so the
            // hook cannot undo a break by itself. It replaces the site's own hook and so leaves
            // the clock standing, which does no harm here because no duration is checked.
            site.plc.connected = site.plc.connected && call != "GetPlcStatus";
        };
        const Probed result = site.probe();
        // MW10 is read without trouble on the new connection, so the 1 comes from the state query.
        EXPECT_EQ(result.code, 1) << result.out;
        EXPECT_NE(result.out.find("\r\nCPU state: failed: TCP : Receive timed out\r\n  Hint: "),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("Read MW10: A: ok, 1200\r\n"), std::string::npos) << result.out;
    }
}

// One bad item must not cost the values of the others. The batch goes out once, the missing DB7 is
// then asked for singly to learn its cause, and the two M words keep their values from the batch,
// hence no MBRead. DB7 is reported first because the order is that of the run, not of the file.
TEST(Probe, BatchedReadsProbeAFailedItemSingly) {
    ProbeSite site({"* MW10: A;;Int", "* DB7.DBW0: Gone;;Int", "* MW12: B;;Int"},
                   {"SPS-Reads..: batch"});
    site.env.multi_read_present = true;
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find(
                  crlf({"Reads: batch", "Read DB7.DBW0: Gone: failed: CPU : Item not available",
                        "  Hint: the data block does not exist on this controller, "
                        "or it has optimized block access. Switch that off in the "
                        "block's attributes, then compile and download the block "
                        "again",
                        "Read MW10: A: ok, 1200", "Read MW12: B: ok, 3"})),
              std::string::npos)
        << result.out;
    EXPECT_EQ(site.calls_named("ReadMultiVars"), 1u);
    EXPECT_EQ(site.calls_named("DBRead(7,0,2)"), 1u);
    EXPECT_EQ(site.calls_named("MBRead"), 0u);
}

// Here the batch as a whole fails, so no item has a value and each variable is read singly on a
// new connection. Since both reads then succeed, the exit code is 0: a failed batch alone does not
// count against the probe.
TEST(Probe, BatchThatBrokeTheConnectionIsReadAgainSinglyOnANewOne) {
    ProbeSite site({"* MW10: A;;Int", "* MW12: B;;Int"}, {"SPS-Reads..: batch"});
    site.env.multi_read_present = true;
    site.plc.error_texts[109] = "TCP : Receive timed out";
    site.plc.results["ReadMultiVars"] = {109};
    site.plc.multi_read_breaks = true;
    site.plc.on_call = [&site](const std::string& call) {
        site.env.clock_ms += 5;
        // Resets broken for each new connection, so that the break left by the batch read does not
        // carry over to the single reads.
        if (call == "ConnectTo") {
            site.plc.broken = 0;
        }
    };
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 0) << result.out;
    // The two variables make up one item: MW10 and MW12 are neighbours and are fetched as four
    // bytes from M10. This is why the line says 1 items although two variables follow.
    EXPECT_NE(result.out.find(crlf(
                  {"Reads: batch",
                   "Batch read (1 items): failed, each variable read again singly: TCP : Receive "
                   "timed out",
                   "  Hint: the controller, or something on the way, accepted the connection but "
                   "does not answer",
                   "Connection broken: connecting again: ok in 15 ms", "Read MW10: A: ok, 1200",
                   "Read MW12: B: ok, 3"})),
              std::string::npos)
        << result.out;
}

TEST(Probe, TimeLimitLeavesTheRestUnread) {
    ProbeSite site({"* MW10: A;;Int", "* MW12: B;;Int"}, {"SPS-Timeout: 4"});
    // The state query takes a second: then no call of 3 s fits in the limit of 4 s.
    site.plc.on_call = [&site](const std::string& call) {
        // Connecting takes 15 ms and the state query 1000 ms, so at most 2985 ms of the 4000 ms
        // are left. That is less than the 3 s a call may need, so a read is not even begun. The
        // shorter time for other calls matters: with 1000 ms alone, exactly 3000 ms would remain.
        site.env.clock_ms += call == "GetPlcStatus" ? 1000 : 5;
    };
    const Probed result = site.probe();

    // Nothing failed, but variables that were not read are enough for exit code 1.
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(
        result.out.find(
            crlf({"CPU state: RUN", "Read MW10: A: not read, the run's time limit of 4 s is spent",
                  "Read MW12: B: not read, the run's time limit of 4 s is spent"}) +
            "Summary: 0 variables read, 0 failed, 2 not read"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(site.calls_named("MBRead"), 0u);
}

// The header still holds rack and slot, but for this type the connection line leaves them out and
// shows the TSAPs from the profile. Connecting takes two calls here, 10 ms instead of 15. The
// clock line is written without asking the controller.
TEST(Probe, LogoShowsItsTsapsAndHasNoClock) {
    ProbeSite site({"* MW10: A;;Int"},
                   {"SPS-Type...: LOGO!", "SPS-Local..: 01.00", "SPS-Remote.: 20.00"});
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(result.out.rfind("Connection: 192.0.2.10, port 102, LOGO!, TSAP local 01.00 remote "
                               "20.00: ok in 10 ms\r\nPDU length: 240 bytes (asked for 480)\r\n"
                               "Controller clock: none on a LOGO!\r\n",
                               0),
              0u)
        << result.out;
    EXPECT_EQ(site.calls_named("GetPlcDateTime"), 0u);
}

// One mistake that must end the probe before it connects. The profile replaces the site's own, and
// the arguments follow "--probe". The two flags take away the installation or the library.
struct StartCase {
    const char* name;
    std::vector<std::string> profile;
    std::vector<std::string> arguments;
    bool installation;
    bool library;
    // May contain {dir}, which the test replaces by the site's directory, as that is not known
    // when the table is written.
    const char* message;
};

// Needed for the same reason as the overload for HintCase: a failing case is shown by its name.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ProbeStart, ErrorExitsTwoWithItsMessageAlone) {
    const StartCase& c = GetParam();
    ProbeSite site({"* MW10: A;;Int"});
    site.profile("Probe.prf", lf(c.profile));
    if (!c.installation) {
        // Starting from the root instead of the installation's own directory leaves the program
        // without its installation.
        site.env.start_dir = site.root.path();
    }
    site.env.library_present = c.library;
    std::vector<std::string> arguments = {"--probe"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const int code = run_command(site.env, arguments);

    EXPECT_EQ(code, 2);
    std::string expected = c.message;
    const std::size_t at = expected.find("{dir}");
    if (at != std::string::npos) {
        // The 5 is the length of "{dir}" and has to change with it.
        expected.replace(at, 5, site.dir);
    }
    // Compares the whole output, so that no report line may stand before or after the message. The
    // error codes reach the text alone; the exit code is 2 for each of them.
    EXPECT_EQ(site.env.out, expected + "\r\n");
    EXPECT_EQ(site.calls_named("ConnectTo"), 0u);
}

// A complete profile, so that in the rows using it the fault lies in the arguments, the
// installation or the library.
const std::vector<std::string> kGood = {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0",
                                        "SPS-Slot...: 2", "* MW10: A;;Int"};

// Two rows spoil the request in different ways and get different errors: "DBase=x" is refused as a
// request with 1005, while a range without an area word ends in 1007, the same error as a profile
// without its slot.
INSTANTIATE_TEST_SUITE_P(
    Errors, ProbeStart,
    ::testing::Values(StartCase{"no_installation",
                                kGood,
                                {"Probe.prf"},
                                false,
                                true,
                                "Error 1002: File \"/nonexistent/Prtg_Path.Txt\" not found"},
                      StartCase{"request",
                                kGood,
                                {"Probe.prf", "DBase=x"},
                                true,
                                true,
                                "Error 1005: Request Parameters invalid..."},
                      StartCase{"no_profile",
                                kGood,
                                {"Missing.prf"},
                                true,
                                true,
                                "Error 1006: Profile {dir}/Missing.prf missing..."},
                      StartCase{"no_slot",
                                {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0"},
                                {"Probe.prf"},
                                true,
                                true,
                                "Error 1007: Profile Parameters invalid..."},
                      StartCase{"no_area_word",
                                kGood,
                                {"Probe.prf", "Strt=0,To=10"},
                                true,
                                true,
                                "Error 1007: Profile Parameters invalid..."},
                      StartCase{"no_library",
                                kGood,
                                {"Probe.prf"},
                                true,
                                false,
                                "Error 1009: Library /opt/pelorin/libQuabrel.so missing..."}),
    [](const ::testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pelorin::testing

namespace pelorin::testing {
namespace {

// The jobs granted stand beside the PDU length when the library tells them; the probe still
// takes one step at a time.
TEST(Probe, ShowsTheJobsGrantedAndStillGoesStepByStep) {
    // ProbeSite is in reach because an unnamed namespace opened again in the same source file is
    // the same namespace.
    ProbeSite site({"* MW10: A;;Int", "* MW12: B;;Int"}, {"SPS-Jobs...: 4"});
    // Makes the list read available, so that the zero count of ReadList below shows a choice of
    // the probe and not a lack in the library.
    site.env.list_present = true;
    // Less than the 4 asked for, so that the report has to show both numbers and cannot pass by
    // repeating the request.
    site.plc.jobs_granted = 3;
    const Probed result = site.probe();

    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find("\r\nPDU length: 240 bytes (asked for 480), parallel jobs: 3 (asked "
                              "for 4)\r\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(site.calls_named("SetJobs(4)"), 1u);
    EXPECT_EQ(site.calls_named("ReadList"), 0u);
    EXPECT_EQ(site.calls_named("MBRead"), 2u);
}

}  // namespace
}  // namespace pelorin::testing
