// The example profile with variable options against the simulator with its example data, in
// every flavour, and the profile check of it.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

// The profile is read from install/ below this directory and the controller data from its top
// level, so an edit to either example file can change the documents expected below.
const std::string kExamples = PELORIN_E2E_EXAMPLES;

// The example profile's lines, pointed at `address`.
std::vector<std::string> heating_profile(const std::string& address) {
    std::vector<std::string> lines;
    std::string text = read_file(kExamples + "/install/Heating.prf");
    std::size_t begin = 0;
    while (begin < text.size()) {
        // The last line may lack its newline. Then end is set to the text's size, begin moves one
        // past it and the loop stops; left at npos, end + 1 would wrap to 0 and the loop would
        // start over without end. A final newline adds no empty entry, while blank lines in
        // between are kept, so line numbers hold.
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test. The dots and the blank must agree exactly with the example's
        // spelling, or the line keeps its own address.
        if (line.rfind("IP-Addr....: ", 0) == 0) {
            line = "IP-Addr....: " + address;
        }
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// The example data without its address: the suite chooses one.
std::string heating_data() {
    // The pattern takes the trailing comma along, so the remaining JSON stays well-formed. An
    // address standing last in its object has no comma after it and would not match.
    return std::regex_replace(read_file(kExamples + "/heating-plc.json"),
                              std::regex("\"address\": \"[^\"]*\","), "");
}

// The kind selects the installation's flavour and labels the case in failure output; expected
// holds the document's lines without their line ends.
struct FlavourCase {
    const char* kind;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlavourCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const FlavourCase& c, std::ostream* os) {
    *os << c.kind;
}

class HeatingExample : public ::testing::TestWithParam<FlavourCase> {};

TEST_P(HeatingExample, DocumentByteForByte) {
    // The simulator comes first because the profile needs its address.
    Simulator plc(heating_data());
    Installation site(GetParam().kind);
    site.profile("Heating.prf", heating_profile(plc.address()));

    const RunResult run =
        run_pelorin_in_both_modes(plc, site, {"Heating.prf", "Merkers,Strt=30,To=42"});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf(GetParam().expected));
}

// No name generator is given, so cases are named by index, prtg being 0; append new ones to keep
// those names. Units differ by flavour: MD36 and MW40 both show (s) as text, yet the first becomes
// TimeSeconds and the second a Custom unit in the prtg document.
INSTANTIATE_TEST_SUITE_P(
    Flavours, HeatingExample,
    ::testing::Values(
        FlavourCase{"prtg",
                    {"",
                     "<Prtg>",
                     "",
                     "<Result><Channel>MW30: Outside temperature</Channel>",
                     "<Unit>Temperature</Unit>",
                     "<Float>1</Float>",
                     "<LimitMaxError>45</LimitMaxError>",
                     "<LimitMinError>-25</LimitMinError>",
                     "<LimitMode>1</LimitMode>",
                     "<Value>-5.2</Value></Result>",
                     "",
                     "<Result><Channel>MD32: Burner run hours</Channel>",
                     "<Unit>TimeHours</Unit>",
                     "<Value>40321</Value></Result>",
                     "",
                     "<Result><Channel>MD36: Cycle time</Channel>",
                     "<Unit>TimeSeconds</Unit>",
                     "<Float>1</Float>",
                     "<Value>1.5</Value></Result>",
                     "",
                     "<Result><Channel>MW40: Purge delay</Channel>",
                     "<Unit>Custom</Unit>",
                     "<CustomUnit>s</CustomUnit>",
                     "<Float>1</Float>",
                     "<Value>127</Value></Result>",
                     "",
                     "<Result><Channel>M42.0: Burner</Channel>",
                     "<ValueLookup>prtg.standardlookups.offon.stateonok</ValueLookup>",
                     "<Value>1</Value></Result>",
                     "",
                     "<Text>(SPS) Heating plant: Values of Merkers,Strt=30,To=42</Text>",
                     "",
                     "</Prtg>",
                     ""}},
        FlavourCase{
            "statistic",
            {"Message.MW30__Outside_temperature: MW30: Outside temperature (C)",
             "Statistic.MW30__Outside_temperature: -5.2", "",
             "Message.MD32__Burner_run_hours: MD32: Burner run hours (h)",
             "Statistic.MD32__Burner_run_hours: 40321", "",
             "Message.MD36__Cycle_time: MD36: Cycle time (s)", "Statistic.MD36__Cycle_time: 1.5",
             "", "Message.MW40__Purge_delay: MW40: Purge delay (s)",
             "Statistic.MW40__Purge_delay: 127", "", "Message.M42.0__Burner: M42.0: Burner (#)",
             "Statistic.M42.0__Burner: 1", "",
             "# (SPS) Heating plant: Values of Merkers,Strt=30,To=42", ""}},
        FlavourCase{"context",
                    {"ConText.MW30__Outside_temperature -5.2, <MW30: Outside temperature (C)>",
                     "ConText.MD32__Burner_run_hours 40321, <MD32: Burner run hours (h)>",
                     "ConText.MD36__Cycle_time 1.5, <MD36: Cycle time (s)>",
                     "ConText.MW40__Purge_delay 127, <MW40: Purge delay (s)>",
                     "ConText.M42.0__Burner 1, <M42.0: Burner (#)>",
                     "# (SPS) Heating plant: Values of Merkers,Strt=30,To=42", ""}}));

TEST(HeatingExampleCheck, ListsTheFiveVariablesWithoutProblems) {
    Installation site;
    // No simulator runs in this test, so the check must succeed on the profile alone.
    site.profile("Heating.prf", heating_profile("127.0.0.103"));
    const RunResult run = run_pelorin(site, {"--check", "Heating.prf", "Merkers,Strt=30,To=42"});
    EXPECT_EQ(run.status, 0) << run.out;
    // Problems are reported as file name, colon and line number, so the name followed by a colon
    // must not appear.
    EXPECT_EQ(run.out.find("Heating.prf:"), std::string::npos) << run.out;
    for (const char* row : {"MW30", "MD32", "MD36", "MW40", "M42.0"}) {
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
    }
}

TEST(HeatingExampleCheck, ProblemsGiveExitCodeOne) {
    Installation site;
    site.profile("Bad.prf", {"IP-Addr....: 127.0.0.103", "SPS-Rack...: 0", "SPS-Slot...: 1",
                             "* MW30: T;Type=int"});
    const RunResult run = run_pelorin(site, {"--check", "Bad.prf"});
    EXPECT_NE(run.status, 0);
    // Lines count from 1 and include the header: three settings precede the variable, which gives
    // 4. The line end in the pattern makes sure that nothing follows the message.
    EXPECT_NE(run.out.find("Bad.prf:4: option Type=int invalid\r\n"), std::string::npos) << run.out;
}

TEST(HeatingExampleCheck, HelpPrintsTheUsage) {
    Installation site;
    const RunResult run = run_pelorin(site, {"--help"});
    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out.rfind("Usage: pelorin PROFILE [REQUEST...]", 0), 0u) << run.out;
}

}  // namespace
}  // namespace pelorin::e2e
