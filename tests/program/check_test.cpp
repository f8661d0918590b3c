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

// Keys with a fixed set of values: any other value is named at its line.
struct KeyCheckCase {
    const char* name;
    const char* key;
    const char* value;
    bool valid;
};

class CheckKeyValue : public ::testing::TestWithParam<KeyCheckCase> {};

TEST_P(CheckKeyValue, NamesAnInvalidValueAtItsLine) {
    const KeyCheckCase& c = GetParam();
    Installation site;
    const Checked result = check(site, with_header({std::string(c.key) + c.value, "* MW10: A"}));
    const std::string problem = crlf({"Check.prf:4: \"" + std::string(c.key) + "\" value \"" +
                                          std::string(c.value) + "\" invalid",
                                      "Error 1007: Profile Parameters invalid..."});
    EXPECT_EQ(result.code, c.valid ? 0 : 1);
    const std::size_t at = result.out.find("Check.prf:");
    EXPECT_EQ(at == std::string::npos ? std::string() : result.out.substr(at),
              c.valid ? std::string() : problem);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CheckKeyValue,
    ::testing::Values(KeyCheckCase{"ReadsBatch", "SPS-Reads..: ", "batch", true},
                      KeyCheckCase{"ReadsSingle", "SPS-Reads..: ", "single", true},
                      KeyCheckCase{"ReadsCapital", "SPS-Reads..: ", "Batch", false},
                      KeyCheckCase{"ReadsEmpty", "SPS-Reads..: ", "", false},
                      KeyCheckCase{"ReadsOther", "SPS-Reads..: ", "x", false},
                      KeyCheckCase{"JobsOne", "SPS-Jobs...: ", "1", true},
                      KeyCheckCase{"JobsEight", "SPS-Jobs...: ", "8", true},
                      KeyCheckCase{"JobsZero", "SPS-Jobs...: ", "0", false},
                      KeyCheckCase{"JobsNine", "SPS-Jobs...: ", "9", false},
                      KeyCheckCase{"JobsSigned", "SPS-Jobs...: ", "+2", false},
                      KeyCheckCase{"JobsEmpty", "SPS-Jobs...: ", "", false},
                      KeyCheckCase{"IdleOne", "SPS-Idle...: ", "1", true},
                      KeyCheckCase{"IdleHour", "SPS-Idle...: ", "3600", true},
                      KeyCheckCase{"IdleZero", "SPS-Idle...: ", "0", false},
                      KeyCheckCase{"IdleAboveHour", "SPS-Idle...: ", "3601", false},
                      KeyCheckCase{"IdleUnit", "SPS-Idle...: ", "60s", false},
                      KeyCheckCase{"IdleBlank", "SPS-Idle...: ", " 60", false},
                      KeyCheckCase{"IdleEmpty", "SPS-Idle...: ", "", false},
                      KeyCheckCase{"SpacingOff", "SPS-Spacing: ", "0", true},
                      KeyCheckCase{"SpacingMost", "SPS-Spacing: ", "3600", true},
                      KeyCheckCase{"SpacingAbove", "SPS-Spacing: ", "3601", false},
                      KeyCheckCase{"SpacingUnit", "SPS-Spacing: ", "1s", false},
                      KeyCheckCase{"SpacingSigned", "SPS-Spacing: ", "-1", false},
                      KeyCheckCase{"SpacingEmpty", "SPS-Spacing: ", "", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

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

// PRTG's document carries the profile's texts unescaped. For the kinds that write it, the check
// names each text that would leave it not well-formed; the other kinds show such texts as they
// are, so they have no such problem.
struct XmlTextCase {
    const char* name;
    std::vector<std::string> lines;     // from line 4 on, after the header
    std::vector<std::string> problems;  // each after "Check.prf:"
};

void PrintTo(const XmlTextCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckXmlText : public ::testing::TestWithParam<XmlTextCase> {};

TEST_P(CheckXmlText, NamedForTheXmlKindsOnly) {
    const XmlTextCase& c = GetParam();
    std::string expected;
    for (const std::string& problem : c.problems) {
        expected += "Check.prf:" + problem + "\r\n";
    }
    for (const char* kind :
         {"prtg", "client", "statistic", "context", "nagios", "prometheus", "influx"}) {
        SCOPED_TRACE(kind);
        const bool xml = std::string(kind) == "prtg" || std::string(kind) == "client";
        Installation site(kind);
        const Checked result = check(site, with_header(c.lines));
        const std::size_t at = result.out.find("Check.prf:");
        EXPECT_EQ(at == std::string::npos ? std::string() : result.out.substr(at),
                  xml ? expected : std::string());
        EXPECT_EQ(result.code, xml && !c.problems.empty() ? 1 : 0) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CheckXmlText,
    ::testing::Values(
        // The ";" of the entity ends the name; the rest becomes the unit.
        XmlTextCase{"CutEntity",
                    {"* MW10: Salt &amp; pepper;l;Int", "* MW12: A &#38;B &#x26;Int"},
                    {"4: name \"Salt &amp\" breaks the XML document (cut entity)",
                     "5: name \"A &#38\" breaks the XML document (cut entity)",
                     "5: unit \"B &#x26\" breaks the XML document (cut entity)"}},
        XmlTextCase{"LessThanInUnit",
                    {"* MW10: Level;a<b;Int"},
                    {"4: unit \"a<b\" breaks the XML document (<)"}},
        XmlTextCase{
            "CdataEnd", {"* MW10: x]]>y"}, {"4: name \"x]]>y\" breaks the XML document (]]>)"}},
        // Only the five predefined entities, and references to a character XML allows with a
        // lower-case x.
        XmlTextCase{"BareAmpersand",
                    {"* MW10: Salt & pepper;l", "* MW12: &nbsp", "* MW14: &#X26", "* MW16: &#",
                     "* MW18: &#x", "* MW20: &#3a", "* MW22: &ampx", "* M1.0: a;&#0;",
                     "* M1.1: a;&#x1;", "* M1.2: a;&#xD800;", "* M1.3: a;&#xFFFE;",
                     "* M1.4: a;&#x110000;", "* M1.5: a;&#99999999999999999999;"},
                    {"4: name \"Salt & pepper\" breaks the XML document (&)",
                     "5: name \"&nbsp\" breaks the XML document (&)",
                     "6: name \"&#X26\" breaks the XML document (&)",
                     "7: name \"&#\" breaks the XML document (&)",
                     "8: name \"&#x\" breaks the XML document (&)",
                     "9: name \"&#3a\" breaks the XML document (&)",
                     "10: name \"&ampx\" breaks the XML document (&)",
                     "11: unit \"&#0;\" breaks the XML document (&)",
                     "12: unit \"&#x1;\" breaks the XML document (&)",
                     "13: unit \"&#xD800;\" breaks the XML document (&)",
                     "14: unit \"&#xFFFE;\" breaks the XML document (&)",
                     "15: unit \"&#x110000;\" breaks the XML document (&)",
                     "16: unit \"&#99999999999999999999;\" breaks the XML document (&)"}},
        XmlTextCase{"FirstFaultIsNamed",
                    {"* MW10: a&b<c;d<e&f"},
                    {"4: name \"a&b<c\" breaks the XML document (&)",
                     "4: unit \"d<e&f\" breaks the XML document (<)"}},
        XmlTextCase{"SettingsInTheirDocumentOrder",
                    {"* MW10: A;l;LimitMaxError=5;ValueLookup=x<y;LimitWarningMsg=a]]>b;"
                     "LimitErrorMsg=hot & high"},
                    {"4: limit error message \"hot & high\" breaks the XML document (&)",
                     "4: limit warning message \"a]]>b\" breaks the XML document (]]>)",
                     "4: lookup \"x<y\" breaks the XML document (<)"}},
        // A PRTG unit stands in the document in place of the unit text; Custom keeps it.
        XmlTextCase{"UnitTextLeftOutOrKept",
                    {"* MW10: A;a<b;Unit=Temperature", "* MW12: B;a<b;Unit=Custom"},
                    {"5: unit \"a<b\" breaks the XML document (<)"}},
        // A bit's unit runs to the end of the line, so its entities keep their ";".
        XmlTextCase{"WellFormedReferencesInABitUnit",
                    {"* M1.0: Door > ]];open &amp; shut &lt;&gt;&quot;&apos; &#38;&#x26;&#xaF;",
                     "* M1.1: b;&#9;&#xA;&#13;&#xd7ff;&#xE000;&#xFFFD;&#x10000;&#1114111;"},
                    {}},
        XmlTextCase{"Description",
                    {"Description: Salt & pepper", "* MW10: A", "Description: Salt &lt;1&gt;<"},
                    {"6: description \"Salt &lt;1&gt;<\" breaks the XML document (<)"}},
        XmlTextCase{"DescriptionKeepsItsEntities", {"Description: Salt &amp; pepper"}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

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
    EXPECT_NE(usage.find("pelorin --serve ADDRESS:PORT"), std::string::npos);
    EXPECT_NE(usage.find("pelorin --import SOURCE..."), std::string::npos);
}

}  // namespace
}  // namespace pelorin::testing
