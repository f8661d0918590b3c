// Whole runs in both read modes: the same documents and trace lines, the library's calls,
// the fallbacks to single reads and the run budget per request.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

#include "test_support.h"

namespace pelorin::testing {
namespace {

std::vector<std::string> header(const std::optional<std::string>& reads) {
    std::vector<std::string> lines = {
        "Description: Boiler house", "IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2",
        "SPS-ConTyp.: PG",           "SPS-Timeout: 30"};
    if (reads) {
        lines.push_back("SPS-Reads..: " + *reads);
    }
    return lines;
}

const std::vector<std::string> kMerkerLines = {"* MW10: Tank level;l;Int",
                                               "* MW12: Pump state;;Int",
                                               "* MD20: Temperature;C;Real",
                                               "* M5.1: Door",
                                               "* M5.3: Lamp",
                                               "* M5.0: Fan",
                                               "* MB40: Count",
                                               "* MW14: Pressure;bar;Type=Int;Scale=0.1",
                                               "* MW16: Bad;x;Type=Nope",
                                               "* MD61: Past the end",
                                               "* MW62: Last word",
                                               "* MW99999: Too far",
                                               "* MB300: Beyond the area"};

const std::vector<std::string> kBlockLines = {
    "* DB5.DBW10: Flow;m3/h;Int", "* DB5.DBW12: Speed",  "* DB5.DBD14: Hours;h;Type=UDInt",
    "* DB5.DBX16.0: Valve",       "* DB5.DBX10.7: High", "* DB5.DBW2: Low",
    "* DB7.DBW4: Other"};

struct Contents {
    std::map<char, std::vector<uint8_t>> areas;
    std::map<int, std::vector<uint8_t>> blocks;
};

Contents contents() {
    Contents c;
    std::vector<uint8_t> merkers(64);
    for (std::size_t i = 0; i < merkers.size(); ++i) {
        merkers[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    c.areas['M'] = merkers;
    c.areas['E'] = {0x5A, 0xA5, 0x01, 0x02};
    // Ends inside DBD14: the merged item fails, the variables before it do not.
    c.blocks[5] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x81, 0x20, 0x7F, 0xFF, 0, 0};
    c.blocks[7] = {9, 8, 7, 6, 5, 4};
    return c;
}

struct Outcome {
    std::string document;
    std::string trace;
    std::vector<std::string> calls;
};

struct Setup {
    std::string kind = "prtg";
    std::optional<std::string> reads;  // the key's value
    bool multi_read = true;
    std::function<void(Installation&)> adjust;
};

Outcome run_profile(const Setup& setup, const std::vector<std::string>& variables,
                    const std::string& request) {
    Installation site(setup.kind);
    std::vector<std::string> lines = header(setup.reads);
    lines.insert(lines.end(), variables.begin(), variables.end());
    site.profile("Boiler.prf", lf(lines));
    site.env.multi_read_present = setup.multi_read;
    const Contents c = contents();
    site.plc.areas = c.areas;
    site.plc.blocks = c.blocks;
    if (setup.adjust) {
        setup.adjust(site);
    }
    Outcome outcome;
    outcome.document = site.run({"Boiler.prf", request, "Profiler.Prf"});
    outcome.trace = site.trace_text();
    outcome.calls = site.plc.calls;
    return outcome;
}

std::vector<std::string> calls_named(const std::vector<std::string>& calls,
                                     const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

// --- same documents ------------------------------------------------------------

struct SameCase {
    const char* name;
    std::vector<std::string> variables;
    std::string request;
    std::function<void(Installation&)> adjust;
    std::vector<std::string> multi_reads;  // the batched requests the run makes
    std::size_t single_reads;              // single reads the batch run makes besides
};

void PrintTo(const SameCase& c, std::ostream* os) {
    *os << c.name;
}

class SameDocumentTest : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameDocumentTest, BatchGivesTheBytesOfSingleReadsInEveryFlavour) {
    const SameCase& c = GetParam();
    for (const char* kind : {"prtg", "statistic", "context", "client"}) {
        SCOPED_TRACE(kind);
        const Outcome single =
            run_profile({kind, std::nullopt, false, c.adjust}, c.variables, c.request);
        const Outcome batch = run_profile({kind, "batch", true, c.adjust}, c.variables, c.request);
        EXPECT_EQ(batch.document, single.document);
        EXPECT_EQ(without_batch_lines(batch.trace), single.trace);
        EXPECT_EQ(calls_named(batch.calls, "ReadMultiVars"), c.multi_reads);
        const std::size_t reads = calls_named(batch.calls, "MBRead").size() +
                                  calls_named(batch.calls, "DBRead").size() +
                                  calls_named(batch.calls, "EBRead").size();
        EXPECT_EQ(reads, c.single_reads);
        // One "Get Batch" line per request, in front of its variables.
        EXPECT_EQ(count_of(batch.trace, " Get Batch: "), c.multi_reads.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SameDocumentTest,
    ::testing::Values(SameCase{"Merkers",
                               kMerkerLines,
                               "Merkers,Strt=0,To=99999",
                               nullptr,
                               {"ReadMultiVars(M5+36,M61+4,M300+1)"},
                               // MD61 and MW62 share the failed item and are read again; MB300 too.
                               3},
                      SameCase{"MerkersWithItsOwnRange",
                               kMerkerLines,
                               "Merkers,Strt=10,To=14",
                               nullptr,
                               {"ReadMultiVars(M10+6)"},
                               0},
                      SameCase{"DataBlockEndingInsideAnItem",
                               kBlockLines,
                               "DBase=5,Strt=0,To=100",
                               nullptr,
                               {"ReadMultiVars(DB5.2+16)"},
                               6},
                      SameCase{"DataBlockThatDoesNotExist",
                               kBlockLines,
                               "DBase=5,Strt=0,To=100",
                               [](Installation& site) { site.plc.blocks.erase(5); },
                               {"ReadMultiVars(DB5.2+16)"},
                               6},
                      SameCase{"Inputs",
                               {"* EW0: In;;Int", "* E1.0: Bit", "* EB3: Last", "* EW3: Past"},
                               "Input,Strt=0,To=10",
                               nullptr,
                               {"ReadMultiVars(E0+5)"},
                               4},
                      SameCase{
                          "OddPduAndManyVariables",
                          [] {
                              std::vector<std::string> lines;
                              for (int i = 0; i < 30; ++i) {
                                  lines.push_back("* MW" + std::to_string(i * 20) + ": W" +
                                                  std::to_string(i));
                              }
                              return lines;
                          }(),
                          "Merkers,Strt=0,To=1000",
                          [](Installation& site) { site.plc.areas['M'].resize(600, 0x42); },
                          {"ReadMultiVars(M0+2,M20+2,M40+2,M60+2,M80+2,M100+2,M120+2,M140+2,M160+2,"
                           "M180+2,M200+2,M220+2,M240+2,M260+2,M280+2,M300+2,M320+2,M340+2,M360+2)",
                           "ReadMultiVars(M380+2,M400+2,M420+2,M440+2,M460+2,M480+2,M500+2,M520+2,"
                           "M540+2,M560+2,M580+2)"},
                          0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Address texts that are no number, one for each class of bytes that sorts above the end
// marker "Z" when it leads the six characters of the sort key: none may vanish.
const std::vector<std::string> kOddAddresses = {"* MD20 Pressure;bar;Real",
                                                "* MW30 reserve: Spare;;Int",
                                                "* MB31[abcde: Bracket",
                                                "* MB32\\abcde: Backslash",
                                                "* MB33]abcde: Close",
                                                "* MB34^abcde: Caret",
                                                "* MB35_abcde: Underscore",
                                                "* MB36{abcde: Brace",
                                                "* MB37|abcde: Bar",
                                                "* MB38}abcde: Close brace",
                                                "* MB39~abcde: Tilde",
                                                "* MB40\xe4"
                                                "abcde: High byte"};

TEST(OddAddress, EveryLineIsReportedInEveryKindAndBothModes) {
    std::vector<std::string> lines = {"* MW12: ok;u;Int"};
    lines.insert(lines.end(), kOddAddresses.begin(), kOddAddresses.end());
    for (const char* kind :
         {"prtg", "client", "statistic", "context", "nagios", "prometheus", "influx"}) {
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (batch ? " batch" : " single"));
            // From 12 on: each odd line is ranged by the number its address begins with.
            const Outcome run = run_profile(
                {kind, batch ? std::optional<std::string>("batch") : std::nullopt, batch, nullptr},
                lines, "Merkers,Strt=12,To=100");
            // The plugin's first line names the first problem once more.
            const std::string entries = std::string(kind) == "nagios"
                                            ? run.document.substr(run.document.find('\n') + 1)
                                            : run.document;
            EXPECT_EQ(count_of(entries, ": address invalid, not read"), kOddAddresses.size());
            EXPECT_EQ(count_of(run.trace, ": address invalid, not read"), kOddAddresses.size());
            EXPECT_NE(run.document.find("MW12"), std::string::npos);
            for (const char* entry :
                 {"Variable MD20 Pressure;bar;Real: address invalid, not read",
                  "Variable MW30 reserve: Spare;;Int: address invalid, not read",
                  "Variable MB39~abcde: Tilde: address invalid, not read"}) {
                EXPECT_NE(run.document.find(entry), std::string::npos) << entry;
            }
        }
    }
}

TEST(OddAddress, EntriesStandInTheByteOrderOfTheirKeys) {
    const Outcome run =
        run_profile({"context", std::nullopt, false, nullptr},
                    {"* MB40\xe4"
                     "abcde: High",
                     "* MW12: ok", "* MB35_abcde: Under", "* MB60: Last", "* MD20 Pressure"},
                    "Merkers,Strt=0,To=100");
    const std::size_t ok = run.document.find("MW12: ok");
    const std::size_t last = run.document.find("MB60: Last");
    // Keys "essure", "_abcde" and "\xe4" "abcde" sort after every key of digits, in byte order.
    const std::size_t pressure = run.document.find("Variable MD20 Pressure");
    const std::size_t under = run.document.find("Variable MB35_abcde");
    const std::size_t high = run.document.find(
        "Variable MB40\xe4"
        "abcde");
    ASSERT_NE(high, std::string::npos);
    EXPECT_LT(ok, last);
    EXPECT_LT(last, under);
    EXPECT_LT(under, pressure);
    EXPECT_LT(pressure, high);
}

const std::vector<std::string> kWords = {"* MW10: A", "* MW12: B", "* MW40: C", "* MW42: D"};
const char* const kWordRequest = "Merkers,Strt=0,To=99";

// --- the library without a multi-item read ----------------------------------------

TEST(BatchRun, LibraryWithoutMultiReadRunsAsSingleAndSaysSo) {
    const Outcome single = run_profile({"prtg", "single", true, nullptr}, kWords, kWordRequest);
    const Outcome batch = run_profile({"prtg", "batch", false, nullptr}, kWords, kWordRequest);
    EXPECT_EQ(batch.document, single.document);
    EXPECT_EQ(batch.calls, single.calls);
    const std::string starting = "12:34:56 SPS Starting Connection...\r\n";
    const std::string line =
        "12:34:56 SPS Reads: batch not offered by the library, single reads\r\n";
    const std::size_t at = batch.trace.find(starting + line);
    ASSERT_NE(at, std::string::npos) << batch.trace;
    // Apart from that line the trace is the single run's.
    std::string kept = batch.trace;
    kept.erase(at + starting.size(), line.size());
    EXPECT_EQ(kept, single.trace);
    EXPECT_EQ(single.trace.find("SPS Reads:"), std::string::npos);
}

TEST(BatchRun, SingleModeNeverCallsTheMultiRead) {
    for (const std::optional<std::string>& reads :
         {std::optional<std::string>(), std::optional<std::string>("single")}) {
        const Outcome single = run_profile({"prtg", reads, true, nullptr}, kWords, kWordRequest);
        EXPECT_TRUE(calls_named(single.calls, "ReadMultiVars").empty());
        EXPECT_EQ(calls_named(single.calls, "MBRead").size(), 4u);
    }
}

// --- fallbacks ---------------------------------------------------------------------

TEST(BatchRun, FailedItemIsReadAgainVariableByVariable) {
    const auto fail_first_item = [](Installation& site) {
        site.plc.results["Item"] = {ScriptedPlc::kNoBlock};
        site.plc.results["MBRead"] = {0, ScriptedPlc::kOutOfRange};
    };
    const Outcome single =
        run_profile({"prtg", std::nullopt, false, fail_first_item}, kWords, kWordRequest);
    const Outcome batch =
        run_profile({"prtg", "batch", true, fail_first_item}, kWords, kWordRequest);
    EXPECT_EQ(batch.document, single.document);
    EXPECT_EQ(without_batch_lines(batch.trace), single.trace);
    EXPECT_EQ(calls_named(batch.calls, "ReadMultiVars"),
              std::vector<std::string>{"ReadMultiVars(M10+4,M40+4)"});
    // The second item was good: only the first one's variables are read again.
    EXPECT_EQ(calls_named(batch.calls, "MBRead"),
              (std::vector<std::string>{"MBRead(10,2)", "MBRead(12,2)"}));
    EXPECT_NE(batch.document.find("MW-Read: SPS CPU : Address out of range"), std::string::npos);
}

TEST(BatchRun, RequestRefusedAsAWholeIsReadVariableByVariable) {
    const auto refuse = [](Installation& site) {
        site.plc.results["ReadMultiVars"] = {0x00D00000};
        site.plc.error_texts[0x00D00000] = "CPU : Function not available";
    };
    const Outcome single =
        run_profile({"context", std::nullopt, false, refuse}, kWords, kWordRequest);
    const Outcome batch = run_profile({"context", "batch", true, refuse}, kWords, kWordRequest);
    EXPECT_EQ(batch.document, single.document);
    EXPECT_EQ(without_batch_lines(batch.trace), single.trace);
    EXPECT_EQ(calls_named(batch.calls, "MBRead").size(), 4u);
    EXPECT_EQ(batch.document.find("Function not available"), std::string::npos);
}

constexpr int kMalformed = 306;

TEST(BatchRun, BrokenConnectionGivesEveryVariableTheRealCause) {
    const auto texts = [](Installation& site) {
        site.plc.error_texts[kMalformed] = "ISO : Malformed answer";
    };
    const Outcome single = run_profile(
        {"prtg", std::nullopt, false,
         [&](Installation& site) {
             texts(site);
             site.plc.results["MBRead"] = {kMalformed, kMalformed, kMalformed, kMalformed};
         }},
        kWords, kWordRequest);
    const Outcome batch = run_profile({"prtg", "batch", true,
                                       [&](Installation& site) {
                                           texts(site);
                                           site.plc.multi_read_breaks = true;
                                           site.plc.results["ReadMultiVars"] = {kMalformed};
                                       }},
                                      kWords, kWordRequest);
    EXPECT_EQ(batch.document, single.document);
    EXPECT_EQ(without_batch_lines(batch.trace), single.trace);
    EXPECT_EQ(count_of(batch.document, "MW-Read: SPS ISO : Malformed answer"), 4u)
        << batch.document;
}

// --- the run budget ------------------------------------------------------------------

TEST(BatchRun, BudgetIsCheckedBeforeEachRequest) {
    std::vector<std::string> lines;
    for (int i = 0; i < 45; ++i) {
        lines.push_back("* MW" + std::to_string(i * 20) + ": W" + std::to_string(i));
    }
    const auto slow = [](Installation& site) {
        site.plc.areas['M'].resize(1000);
        site.plc.on_call = [&site](const std::string& name) {
            if (name == "ReadMultiVars") {
                site.env.clock_ms += 14000;
            }
        };
    };
    const Outcome batch =
        run_profile({"prtg", "batch", true, slow}, lines, "Merkers,Strt=0,To=1000");
    // 19 words a request under a PDU of 240; the third would start at 28 s of 30.
    EXPECT_EQ(calls_named(batch.calls, "ReadMultiVars").size(), 2u);
    EXPECT_NE(batch.document.find("Run time limit of 30 s reached: 7 variables not read"),
              std::string::npos)
        << batch.document;
    EXPECT_NE(batch.document.find("<Channel>MW740: W37</Channel>"), std::string::npos);
    EXPECT_EQ(batch.document.find(": W38</Channel>"), std::string::npos);
}

// --- the header key ------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::string value;
    bool valid;
    bool batched;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadsKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ReadsKeyTest, TakesExactlySingleOrBatch) {
    const KeyCase& c = GetParam();
    const Outcome outcome = run_profile({"context", c.value, true, nullptr}, kWords, kWordRequest);
    if (!c.valid) {
        EXPECT_EQ(outcome.document, "Error 1007: Profile Parameters invalid...\r\n");
        EXPECT_TRUE(outcome.calls.empty());
        return;
    }
    EXPECT_EQ(outcome.document.find("Error 1007"), std::string::npos) << outcome.document;
    EXPECT_EQ(calls_named(outcome.calls, "ReadMultiVars").size(), c.batched ? 1u : 0u);
    EXPECT_EQ(calls_named(outcome.calls, "MBRead").size(), c.batched ? 0u : 4u);
}

INSTANTIATE_TEST_SUITE_P(Values, ReadsKeyTest,
                         ::testing::Values(KeyCase{"Batch", "batch", true, true},
                                           KeyCase{"Single", "single", true, false},
                                           KeyCase{"CapitalBatch", "Batch", false, false},
                                           KeyCase{"Empty", "", false, false},
                                           KeyCase{"Other", "x", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelorin::testing
