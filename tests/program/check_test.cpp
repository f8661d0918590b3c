// The profile check: its table, every kind of problem with its line, the exit
// codes, and the start errors it shares with a run.
#include "app/check.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace pelorin::testing {
namespace {

const std::vector<std::string> kHeader = {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0",
                                          "SPS-Slot...: 2"};

struct Checked {
    int code;
    std::string out;
};

Checked check(Installation& site, const std::vector<std::string>& lines,
              const std::vector<std::string>& request = {}) {
    site.profile("Check.prf", lf(lines));
    std::vector<std::string> arguments = {"Check.prf"};
    arguments.insert(arguments.end(), request.begin(), request.end());
    site.env.out.clear();
    const int code = check_profile(site.env, take_leading_options(arguments));
    return {code, site.env.out};
}

std::vector<std::string> with_header(const std::vector<std::string>& variables) {
    std::vector<std::string> lines = kHeader;
    lines.insert(lines.end(), variables.begin(), variables.end());
    return lines;
}

const std::string kTableHead =
    "Line  Address        Size  Type    Unit       Scale    Offset   Options";

TEST(Check, CleanProfileListsEveryVariableAndExitsZero) {
    Installation site;
    const Checked result = check(
        site, with_header({"* MW10: Tank;l;Type=Int;Scale=0.1;Unit=Temperature;"
                           "LimitMaxError=90;ValueLookup=x.y",
                           "* DB5.DBD4: Hours;h;Type=UDInt", "* E0.1: Door", "* MD20: Heat;C;Real",
                           "comment", "* XW10: no area", "* DB5DBW4: no point"}));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, crlf({kTableHead,
                                "4     MW10           word  Int     l          0.1      -        "
                                "Unit=Temperature LimitMaxError=90 ValueLookup=x.y",
                                "5     DB5.DBD4       dword UDInt   h          -        -",
                                "6     E0.1           bit   Bool    State      -        -",
                                "7     MD20           dword Real    C          -        -"}));
}

TEST(Check, ControlCharactersInProfileTextsAreShownAsBlanks) {
    Installation site;
    const Checked result = check(site, with_header({"* MW10: Tank;l\x1b[2J;Type=Int"}));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" l [2J "), std::string::npos) << result.out;
}

TEST(Check, RequestListsOnlyWhatItSelects) {
    Installation site;
    const Checked result =
        check(site, with_header({"* MW10: A", "* MW30: B;Type=int", "* DB5.DBW10: C"}),
              {"Merkers,Strt=0,To=20"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out,
              crlf({kTableHead, "4     MW10           word  Word    Int        -        -"}));
}

// A line whose address is no number is ranged by the number it begins with, as the run does.
TEST(Check, RequestReachesLinesWhoseAddressIsNoNumber) {
    Installation site;
    const Checked result =
        check(site, with_header({"* MW10 Tank: x", "* MD20 Pressure;bar;Real", "* MW1a: y"}),
              {"Merkers,Strt=10,To=100"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("address MW10 Tank invalid"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("address MD20 Pressure invalid"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("MW1a"), std::string::npos) << result.out;
}

// The type column names the type as the variable decodes, in the options' vocabulary; the
// unit of a line without ";" stays the keyword's.
TEST(Check, PlainLinesShowTheTypeTheyDecodeAs) {
    Installation site;
    const Checked result =
        check(site, with_header({"* EB1: Switches", "* MW2: Count;;Bcd", "* MW4: Level",
                                 "* MD8: Energy", "* MD12: Flow;m3;Real", "* MW16: Word;;DInt",
                                 "* MB20: Mode;;Bcd", "* M22.3: Lamp"}));
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(result.out,
              crlf({kTableHead, "4     EB1            byte  Byte    Int        -        -",
                    "5     MW2            word  Bcd     -          -        -",
                    "6     MW4            word  Word    Int        -        -",
                    "7     MD8            dword DInt    DInt       -        -",
                    "8     MD12           dword Real    m3         -        -",
                    "9     MW16           word  Word    -          -        -",
                    "10    MB20           byte  Bcd     -          -        -",
                    "11    M22.3          bit   Bool    State      -        -"}));
}

TEST(Check, EveryKindOfProblemWithItsLine) {
    Installation site;
    const Checked result =
        check(site, {"IP-Addr....: 192.0.2.10", "SPS-Rack...: x", "SPS-Timeout: 0",
                     "* MW10: A;Type=int",                              // 4
                     "* MW12: B;Type=Real",                             // 5
                     "* MW14: C;Scale=1e3",                             // 6
                     "* MW16: D;Unit=Celsius",                          // 7
                     "* MW18: E;Typ=Int;type=UInt",                     // 8
                     "* MW20: F;BCD",                                   // 9
                     "* MD22: G;Real;m3",                               // 10
                     "* MW26: H;Real",                                  // 11
                     "* MW28: I;Bcd;Type=Int",                          // 12
                     "* MW30: J;" + std::string(95, 'u') + ";Scale=2",  // 13
                     "* MW70000: K",                                    // 14
                     "* M1.8: L",                                       // 15
                     "* MW10: A;Type=int"});                            // 16
    EXPECT_EQ(result.code, 1);
    const std::string problems = result.out.substr(result.out.find("Check.prf:"));
    EXPECT_EQ(
        problems,
        crlf({"Check.prf:0: \"SPS-Slot...: \" missing",
              "Check.prf:2: \"SPS-Rack...: \" value \"x\" invalid",
              "Check.prf:3: \"SPS-Timeout: \" value \"0\" invalid",
              "Check.prf:4: option Type=int invalid",
              "Check.prf:5: type Real does not fit its size",
              "Check.prf:6: option Scale=1e3 invalid", "Check.prf:7: option Unit=Celsius invalid",
              "Check.prf:8: unknown option key Typ", "Check.prf:8: unknown option key type",
              "Check.prf:9: type keyword BCD does not count for a word",
              "Check.prf:10: type keyword Real does not count for a dword followed by \";\"",
              "Check.prf:11: type keyword Real does not count for a word",
              "Check.prf:12: type keyword Bcd does not count: Type= decides",
              "Check.prf:13: line longer than 99 characters carries options: they count up "
              "to character 1000, but the unit and the type keywords only up to 99",
              "Check.prf:14: address MW70000 above 65535", "Check.prf:15: bit M1.8 above 7",
              "Check.prf:16: option Type=int invalid",
              "Check.prf:16: channel name \"MW10: A\" used twice (line 4)",
              "Error 1007: Profile Parameters invalid..."}));
    // The table still shows every variable, the unreadable ones marked.
    EXPECT_NE(result.out.find("4     MW10           word  not read: option Type=int invalid"),
              std::string::npos);
}

// The reads mode: exactly "single" or "batch"; any other value is named at its line.
struct ReadsCheckCase {
    const char* value;
    bool valid;
};

class CheckReadsKey : public ::testing::TestWithParam<ReadsCheckCase> {};

TEST_P(CheckReadsKey, AcceptsExactlySingleOrBatch) {
    const ReadsCheckCase& c = GetParam();
    Installation site;
    const Checked result =
        check(site, with_header({"SPS-Reads..: " + std::string(c.value), "* MW10: A"}));
    const std::string problem =
        crlf({"Check.prf:4: \"SPS-Reads..: \" value \"" + std::string(c.value) + "\" invalid",
              "Error 1007: Profile Parameters invalid..."});
    EXPECT_EQ(result.code, c.valid ? 0 : 1);
    const std::size_t at = result.out.find("Check.prf:");
    EXPECT_EQ(at == std::string::npos ? std::string() : result.out.substr(at),
              c.valid ? std::string() : problem);
}

INSTANTIATE_TEST_SUITE_P(Values, CheckReadsKey,
                         ::testing::Values(ReadsCheckCase{"batch", true},
                                           ReadsCheckCase{"single", true},
                                           ReadsCheckCase{"Batch", false},
                                           ReadsCheckCase{"", false}, ReadsCheckCase{"x", false}),
                         [](const auto& param_info) {
                             const std::string value = param_info.param.value;
                             return value.empty() ? std::string("Empty")
                                                  : value + (param_info.param.valid ? "" : "_");
                         });

// The state channel counts toward both limits, and its key is checked like the others.
TEST(Check, StateKeyCountsItsChannelAndTakesOnlyYes) {
    Installation site("statistic");
    std::vector<std::string> lines = kHeader;
    lines.push_back("SPS-State..: yes");
    for (int i = 0; i < 10; ++i) {
        lines.push_back("* MB" + std::to_string(i) + ": v" + std::to_string(i));
    }
    Checked result = check(site, lines, {"Merkers,Strt=0,To=100"});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("Check.prf:14: 11 channels in one request: the statistic flavour "
                              "shows 10"),
              std::string::npos)
        << result.out;
    lines[3] = "SPS-State..: on";
    result = check(site, lines);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("Check.prf:4: \"SPS-State..: \" value \"on\" invalid"),
              std::string::npos)
        << result.out;
}

TEST(Check, TooManyChannelsForPrtgAndForTheStatisticFlavour) {
    for (const char* kind : {"prtg", "statistic"}) {
        Installation site(kind);
        std::vector<std::string> lines = kHeader;
        for (int i = 0; i < 51; ++i) {
            lines.push_back("* MB" + std::to_string(i) + ": v" + std::to_string(i));
        }
        const Checked result = check(site, lines, {"Merkers,Strt=0,To=100"});
        EXPECT_EQ(result.code, 1) << kind;
        const std::string problems = result.out.substr(result.out.find("Check.prf:"));
        const std::string prtg =
            "Check.prf:54: 51 channels in one request: PRTG supports at most 50 per sensor";
        const std::string statistic =
            "Check.prf:14: 51 channels in one request: the statistic flavour shows 10";
        EXPECT_EQ(problems, std::string(kind) == "prtg" ? crlf({prtg}) : crlf({statistic, prtg}))
            << kind;
    }
    // Without a request nothing is one request's worth.
    Installation site;
    std::vector<std::string> lines = kHeader;
    for (int i = 0; i < 51; ++i) {
        lines.push_back("* MB" + std::to_string(i) + ": v" + std::to_string(i));
    }
    EXPECT_EQ(check(site, lines).code, 0);
}

struct StartErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const StartErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckStartError : public ::testing::TestWithParam<StartErrorCase> {};

TEST_P(CheckStartError, MessageAndExitOne) {
    Installation site;
    site.profile("Check.prf", lf(kHeader));
    const int code = check_profile(site.env, take_leading_options(GetParam().arguments));
    EXPECT_EQ(code, 1);
    std::string expected = GetParam().message;
    const std::size_t dir = expected.find("DIR");
    if (dir != std::string::npos) {
        expected.replace(dir, 3, site.dir);
    }
    EXPECT_EQ(site.env.out, expected + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CheckStartError,
    ::testing::Values(StartErrorCase{"NoProfile",
                                     {"Missing.prf"},
                                     "Error 1006: Profile DIR/Missing.prf missing..."},
                      StartErrorCase{"OutsideDirectory",
                                     {"../Check.prf"},
                                     "Error 1006: Profile DIR/../Check.prf missing..."},
                      StartErrorCase{"BadRequest",
                                     {"Check.prf", "Merkers,Strt=x"},
                                     "Error 1005: Request Parameters invalid..."}));

TEST(Check, NoInstallationDirectoryIsItsStartError) {
    Installation site;
    site.env.start_dir = site.root.make_dir("elsewhere");
    EXPECT_EQ(check_profile(site.env, take_leading_options({"Check.prf"})), 1);
    EXPECT_EQ(site.env.out, "Error 1002: File \"/nonexistent/Prtg_Path.Txt\" not found\r\n");
}

TEST(Check, UnknownAreaInTheRequestIsTheRunsStartError) {
    Installation site;
    const Checked result = check(site, with_header({"* MW10: A"}), {"Nothing,Strt=0"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, crlf({kTableHead, "Error 1007: Profile Parameters invalid..."}));
}

TEST(Check, ConnectsToNothing) {
    Installation site;
    check(site, with_header({"* MW10: A"}), {"Merkers,Strt=0,To=20"});
    EXPECT_TRUE(site.env.loaded_paths.empty());
    EXPECT_TRUE(site.plc.calls.empty());
}

TEST(Check, UsageNamesEveryCommand) {
    const std::string usage = usage_text();
    EXPECT_NE(usage.find("pelorin PROFILE [REQUEST...]"), std::string::npos);
    EXPECT_NE(usage.find("pelorin --check PROFILE [REQUEST...]"), std::string::npos);
    EXPECT_NE(usage.find("pelorin --probe PROFILE [REQUEST...]"), std::string::npos);
}

}  // namespace
}  // namespace pelorin::testing
