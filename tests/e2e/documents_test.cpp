// Whole runs of the built program and library against the PLC simulator:
// the example documents in every flavour, each memory area, a LOGO! module,
// every decoder through real bytes, refused reads, and many runs at once.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

// One channel entry of the XML flavour.
std::vector<std::string> xml_result(const std::string& name, const std::string& unit,
                                    const std::string& value, bool real = false) {
    std::vector<std::string> lines{"", "<Result><Channel>" + name + "</Channel>"};
    if (!unit.empty()) {
        lines.push_back("<Unit>Custom</Unit>");
        lines.push_back("<CustomUnit>" + unit + "</CustomUnit>");
    }
    if (real) {
        lines.push_back("<Float>1</Float>");
    }
    lines.push_back("<Value>" + value + "</Value></Result>");
    return lines;
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

// --- the example documents ------------------------------------------------

const std::vector<std::string> kBoilerProfile = fixture_lines("Boiler.prf");

const char* const kBoilerMerkers = R"({"merkers": {"size": 32, "values": [
    {"at": 10, "int": 1200}, {"at": 12, "int": 3}, {"at": 20, "real": 72.5}]}})";

// The parameter is the installation kind.
class ExampleDocumentTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleDocumentTest, TwoChannelsByteForByte) {
    Simulator plc(kBoilerMerkers);
    Installation site(GetParam());
    site.profile("Boiler.prf", at_address(kBoilerProfile, plc.address()));

    RequestCounts single;
    RequestCounts batch;
    const RunResult run = run_pelorin_in_both_modes(
        plc, site, {"Boiler.prf", "Merkers,Strt=10,To=12"}, &single, &batch);

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, example_document(GetParam()));
    // ISO connect, S7 setup and the clock, then MW10 and MW12: one read each, or both in one.
    EXPECT_EQ(single.requests, 5);
    EXPECT_EQ(single.reads, 2);
    EXPECT_EQ(batch.requests, 4);
    EXPECT_EQ(batch.reads, 1);
    EXPECT_EQ(batch.items, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExampleDocumentTest,
                         ::testing::Values("prtg", "client", "statistic", "context"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// --- the operating state ----------------------------------------------------

// The simulator's server reports the state it is set to between scans; the channel stands
// first, in every flavour, and costs one request more.
TEST(StateChannelTest, RunAndStopSetBetweenScans) {
    std::vector<std::string> profile = kBoilerProfile;
    profile.insert(profile.begin() + 4, "SPS-State..: yes");
    Simulator plc(R"({"merkers": {"size": 32, "values": [
        {"at": 10, "int": 1200}, {"at": 12, "int": 3}]}})");
    Installation xml("prtg");
    xml.profile("Boiler.prf", at_address(profile, plc.address()));
    Installation context("context");
    context.profile("Boiler.prf", at_address(profile, plc.address()));
    for (const std::string state : {"run", "stop", "run"}) {
        SCOPED_TRACE(state);
        plc.set_cpu_status(state);
        const std::string value = state == "run" ? "8" : "4";
        const std::string text = state == "run" ? "RUN" : "STOP";
        RequestCounts single;
        const RunResult run = run_pelorin_in_both_modes(
            plc, xml, {"Boiler.prf", "Merkers,Strt=10,To=12"}, &single, nullptr);
        EXPECT_TRUE(ended_cleanly(run)) << run.err;
        std::string expected = example_document("prtg");
        expected.insert(expected.find("<Prtg>\r\n") + 8,
                        crlf({"", "<Result><Channel>CPU state</Channel>",
                              "<ValueLookup>pelorin.cpustate</ValueLookup>",
                              "<Value>" + value + "</Value></Result>"}));
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(single.requests, 6);  // the example's five and the state query

        EXPECT_EQ(run_pelorin(context, {"Boiler.prf", "Merkers,Strt=10,To=12"}).out,
                  crlf({"ConText.CPU_state " + value + ", <CPU state (" + text + ")>"}) +
                      example_document("context"));
    }
}

// --- each memory area -------------------------------------------------------

// The same addresses hold different values in every area and block, so a read of the wrong
// one shows.
const char* const kPlantAreas = R"({
  "inputs":  {"size": 4, "values": [{"at": 0, "bits": {"1": true}}, {"at": 2, "word": 101}]},
  "outputs": {"size": 4, "values": [{"at": 0, "bits": {"2": true}}, {"at": 2, "word": 202}]},
  "merkers": {"size": 4, "values": [{"at": 0, "bits": {"1": false}}, {"at": 2, "word": 303}]},
  "dbs": {
    "5": {"size": 9, "values": [{"at": 2, "word": 404}, {"at": 4, "real": 1.75},
                                {"at": 8, "bits": {"0": true}}]},
    "6": {"size": 4, "values": [{"at": 2, "word": 606}]}
  }})";

const std::vector<std::string> kPlantProfile = {
    "Description: Plant",
    "IP-Addr....: @",
    "SPS-Rack...: 0",
    "SPS-Slot...: 2",
    "* E0.1: Door closed",
    "* EW2: Inflow;l/s;Int",
    "* A0.1: Horn",
    "* A0.2: Lamp",
    "* AW2: Setpoint;;Int",
    "* MW2: Level;cm;Int",
    "* DB5.DBW2: Flow;m3/h;Int",
    "* DB5.DBD4: Pressure;bar;Real",
    "* DB5.DBX8.0: Valve open",
    "* DB6.DBW2: Other block;;Int",
};

struct AreaCase {
    const char* name;
    const char* request;
    std::vector<std::vector<std::string>> results;
};

void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class AreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaTest, ReadsItsOwnBytes) {
    const AreaCase& c = GetParam();
    Simulator plc(kPlantAreas);
    Installation site;
    site.profile("Plant.prf", at_address(kPlantProfile, plc.address()));

    const RunResult run = run_pelorin_in_both_modes(plc, site, {"Plant.prf", c.request});

    std::vector<std::string> expected{"", "<Prtg>"};
    for (const auto& result : c.results) {
        append(expected, result);
    }
    append(expected, {"", "<Text>(SPS) Plant: Values of " + std::string(c.request) + "</Text>", "",
                      "</Prtg>", ""});
    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Areas, AreaTest,
    ::testing::Values(
        AreaCase{"Inputs",
                 "Input,Strt=0,To=3",
                 {xml_result("E0.1: Door closed", "State", "1"),
                  xml_result("EW2: Inflow", "l/s", "101")}},
        AreaCase{"Outputs",
                 "Output,Strt=0,To=3",
                 {xml_result("A0.1: Horn", "State", "0"), xml_result("A0.2: Lamp", "State", "1"),
                  xml_result("AW2: Setpoint", "", "202")}},
        AreaCase{"Merkers", "Merkers,Strt=0,To=3", {xml_result("MW2: Level", "cm", "303")}},
        AreaCase{"DataBlock",
                 "DBase=5,Strt=0,To=8",
                 {xml_result("DB5.DBW2: Flow", "m3/h", "404"),
                  xml_result("DB5.DBD4: Pressure", "bar", "1.75", true),
                  xml_result("DB5.DBX8.0: Valve open", "State", "1")}},
        AreaCase{"OtherDataBlock",
                 "DBase=6,Strt=0,To=8",
                 {xml_result("DB6.DBW2: Other block", "", "606")}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- every decoder through real bytes -----------------------------------------

struct DecoderCase {
    const char* line;   // the profile line after "* "
    const char* value;  // the simulator's value entry for its bytes, or null
    const char* channel;
    const char* unit;
    const char* text;  // the value text
    bool real;
};

// In ascending address order, so the document lists them in table order.
const DecoderCase kDecoderCases[] = {
    {"MB0: Byte;;Int", R"({"at": 0, "byte": 255})", "MB0: Byte", "", "255", false},
    {"MB1: Byte BCD;;Bcd", R"({"at": 1, "bcd": 42, "size": 1})", "MB1: Byte BCD", "", "42", false},
    {"MB2: Byte no BCD;;Bcd", R"({"at": 2, "bytes": "hex:4A"})", "MB2: Byte no BCD", "", "-1",
     false},
    {"MW4: Word;;Int", R"({"at": 4, "int": -2})", "MW4: Word", "", "65534", false},
    {"MW6: Word without type;l", R"({"at": 6, "word": 4660})", "MW6: Word without type", "l",
     "4660", false},
    {"MW8: Word BCD;;Bcd", R"({"at": 8, "bcd": 1234})", "MW8: Word BCD", "", "1234", false},
    {"MW10: Word marked DInt;;DInt", R"({"at": 10, "word": 65535})", "MW10: Word marked DInt", "",
     "65535", false},
    {"MD12: Double;;DInt", R"({"at": 12, "dint": -2})", "MD12: Double", "", "-2", false},
    {"MD16: Double lowest", R"({"at": 16, "dint": -2147483648})", "MD16: Double lowest", "DInt",
     "-2147483648", false},
    {"MD20: Double BCD;;Bcd", R"({"at": 20, "bcd": 12345678, "size": 4})", "MD20: Double BCD", "",
     "12345678", false},
    {"MD24: Temperature;C;Real", R"({"at": 24, "real": 72.5})", "MD24: Temperature", "C", "72.5",
     true},
    {"MD28: Cut, not rounded;;Real", R"({"at": 28, "real": -123.45})", "MD28: Cut, not rounded", "",
     "-123.449", true},
    {"MD32: Fraction;;Real", R"({"at": 32, "real": 1.1})", "MD32: Fraction", "", "1.100", true},
    {"MD36: Infinite;;Real", R"({"at": 36, "bytes": "hex:7F800000"})", "MD36: Infinite", "", "INF",
     true},
    {"MD40: Double marked Int;;Int", R"({"at": 40, "dint": 100000})", "MD40: Double marked Int", "",
     "100000", false},
    {"M44.0: Bit zero", R"({"at": 44, "bits": {"0": true, "3": false, "7": true}})",
     "M44.0: Bit zero", "State", "1", false},
    {"M44.3: Bit three", nullptr, "M44.3: Bit three", "State", "0", false},
    {"M44.7: Bit seven;Alarm", nullptr, "M44.7: Bit seven", "Alarm", "1", false},
};

TEST(DecoderTest, EveryTypeFromTheBytesTheControllerHolds) {
    std::string values;
    std::vector<std::string> profile{"Description: Decoders", "IP-Addr....: @", "SPS-Rack...: 0",
                                     "SPS-Slot...: 2"};
    std::vector<std::string> expected{"", "<Prtg>"};
    for (const DecoderCase& c : kDecoderCases) {
        if (c.value != nullptr) {
            values += (values.empty() ? "" : ", ") + std::string(c.value);
        }
        profile.push_back("* " + std::string(c.line));
        append(expected, xml_result(c.channel, c.unit, c.text, c.real));
    }
    append(expected,
           {"", "<Text>(SPS) Decoders: Values of Merkers,Strt=0,To=60</Text>", "", "</Prtg>", ""});
    Simulator plc(R"({"merkers": {"size": 64, "values": [)" + values + "]}}");
    Installation site;
    site.profile("Decoders.prf", at_address(profile, plc.address()));

    const RunResult run =
        run_pelorin_in_both_modes(plc, site, {"Decoders.prf", "Merkers,Strt=0,To=60"});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf(expected));
}

// --- a LOGO! module ---------------------------------------------------------

TEST(LogoTest, ConnectsByTsapsAndReadsWithoutTheClock) {
    // A LOGO! keeps its variable memory in data block 1.
    Simulator plc(R"({"dbs": {"1": {"size": 8, "values": [
        {"at": 0, "int": 17}, {"at": 2, "bits": {"0": true, "1": false}}]}}})");
    Installation site;
    site.profile("Logo.prf",
                 at_address({"Description: Pump station", "IP-Addr....: @", "SPS-Rack...: 0",
                             "SPS-Slot...: 0", "SPS-Type...: LOGO!", "SPS-Local..: 01.00",
                             "SPS-Remote.: 20.00", "* DB1.DBW0: Starts;;Int",
                             "* DB1.DBX2.0: Q1 pump", "* DB1.DBX2.1: Q2 alarm"},
                            plc.address()));

    const RunResult run =
        run_pelorin_in_both_modes(plc, site, {"Logo.prf", "DBase=1,Strt=0,To=7", "Profiler.Prf"});

    std::vector<std::string> expected{"", "<Prtg>"};
    append(expected, xml_result("DB1.DBW0: Starts", "", "17"));
    append(expected, xml_result("DB1.DBX2.0: Q1 pump", "State", "1"));
    append(expected, xml_result("DB1.DBX2.1: Q2 alarm", "State", "0"));
    append(expected, {"", "<Text>(SPS) Pump station: Values of DBase=1,Strt=0,To=7</Text>", "",
                      "</Prtg>", ""});
    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf(expected));
    // No connection type and no clock for a LOGO!; the TSAPs as the profile writes them.
    EXPECT_EQ(mask_trace(site.trace()),
              crlf(at_address({"hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22",
                               "hh:mm:ss KWT Params: Logo.prf DBase=1,Strt=0,To=7 Profiler.Prf",
                               "hh:mm:ss KWT IP=@,SPS=LOGO!", "hh:mm:ss SPS Starting Connection...",
                               "hh:mm:ss SPS Connected: @, LTsap=01.00, RTsap=20.00",
                               "hh:mm:ss PDU Requested = 960", "hh:mm:ss PDU Negotiated = 960",
                               "hh:mm:ss Get DBase=1,DW: Start=0, Items=2, Size=2",
                               "hh:mm:ss DMP 00 11  .. .. .. .. .. .. .. .. .. .. .. ..",
                               "hh:mm:ss Get DBase=1,DX: Start=2, Items=1, Size=1",
                               "hh:mm:ss DMP 01  .. .. .. .. .. .. .. .. .. .. .. .. ..",
                               "hh:mm:ss Get DBase=1,DX: Start=2, Items=1, Size=1",
                               "hh:mm:ss DMP 01  .. .. .. .. .. .. .. .. .. .. .. .. ..",
                               "hh:mm:ss SPS Ending Connection..."},
                              plc.address())));
}

// --- reads the controller refuses ---------------------------------------------

struct RefusedReadCase {
    const char* name;
    const char* request;
    std::vector<std::string> expected;
    long single_reads;  // one per variable
    long batch_reads;   // the one merged item that fails, then each variable again
};

void PrintTo(const RefusedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedReadTest : public ::testing::TestWithParam<RefusedReadCase> {};

TEST_P(RefusedReadTest, ReportsEachInOrderAndLeavesOutTheSummary) {
    // Data block 7 is 6 bytes long; there is no data block 9.
    Simulator plc(R"({"dbs": {"7": {"size": 6, "values": [
        {"at": 0, "word": 4660}, {"at": 5, "byte": 9}]}}})");
    Installation site;
    site.profile(
        "Blocks.prf",
        at_address({"Description: Blocks", "IP-Addr....: @", "SPS-Rack...: 0", "SPS-Slot...: 2",
                    "* DB7.DBW0: First;;Int", "* DB7.DBD4: Runs past the end;;DInt",
                    "* DB7.DBB5: Last;;Int", "* DB9.DBW0: Level;;Int", "* DB9.DBD2: Count;;DInt",
                    "* DB9.DBX6.1: Valve"},
                   plc.address()));

    RequestCounts single;
    RequestCounts batch;
    const RunResult run =
        run_pelorin_in_both_modes(plc, site, {"Blocks.prf", GetParam().request}, &single, &batch);

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf(GetParam().expected));
    EXPECT_EQ(single.reads, GetParam().single_reads);
    EXPECT_EQ(batch.reads, GetParam().batch_reads);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, RefusedReadTest,
    ::testing::Values(
        RefusedReadCase{"PastTheEndOfABlock",
                        "DBase=7,Strt=0,To=9",
                        {"", "<Prtg>", "", "<Result><Channel>DB7.DBW0: First</Channel>",
                         "<Value>4660</Value></Result>", "<Error>1</Error>",
                         "<Text>DD-Read: SPS CPU : Address out of range</Text>", "", "",
                         "<Result><Channel>DB7.DBB5: Last</Channel>", "<Value>9</Value></Result>",
                         "", "</Prtg>", ""},
                        3,
                        4},
        RefusedReadCase{
            "BlockTheControllerLacks",
            "DBase=9,Strt=0,To=9",
            {"", "<Prtg>", "<Error>1</Error>", "<Text>DW-Read: SPS CPU : Item not available</Text>",
             "", "<Error>1</Error>", "<Text>DD-Read: SPS CPU : Item not available</Text>", "",
             "<Error>1</Error>", "<Text>DX-Read: SPS CPU : Item not available</Text>", "", "",
             "</Prtg>", ""},
            3,
            4}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- many runs at once ----------------------------------------------------------

TEST(ConcurrentRunTest, TwentyRunsAgainstOneControllerEachGetTheirOwnDocument) {
    Simulator plc(kPlantAreas);
    Installation site("context");
    site.profile("Plant.prf", at_address(kPlantProfile, plc.address()));
    // Three requests in turn, so that answers crossing between connections would show.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"Input,Strt=0,To=3", crlf({"ConText.E0.1__Door_closed 1, <E0.1: Door closed (State)>",
                                    "ConText.EW2__Inflow 101, <EW2: Inflow (l/s)>",
                                    "# (SPS) Plant: Values of Input,Strt=0,To=3", ""})},
        {"Merkers,Strt=0,To=3", crlf({"ConText.MW2__Level 303, <MW2: Level (cm)>",
                                      "# (SPS) Plant: Values of Merkers,Strt=0,To=3", ""})},
        {"DBase=5,Strt=0,To=8",
         crlf({"ConText.DB5.DBW2__Flow 404, <DB5.DBW2: Flow (m3/h)>",
               "ConText.DB5.DBD4__Pressure 1.75, <DB5.DBD4: Pressure (bar)>",
               "ConText.DB5.DBX8.0__Valve_open 1, <DB5.DBX8.0: Valve open (State)>",
               "# (SPS) Plant: Values of DBase=5,Strt=0,To=8", ""})},
    };
    constexpr int kRuns = 20;
    std::vector<RunResult> runs(kRuns);
    std::vector<std::string> failures(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            try {
                runs[i] = run_pelorin(site, {"Plant.prf", requests[i % requests.size()].first});
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(failures[i], "");
        EXPECT_TRUE(ended_cleanly(runs[i])) << runs[i].err;
        EXPECT_EQ(runs[i].out, requests[i % requests.size()].second);
    }
}

}  // namespace
}  // namespace pelorin::e2e
