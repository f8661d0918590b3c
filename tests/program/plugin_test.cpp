// The monitoring-plugin flavour: first line, long output, performance data, the state as the
// exit code, the size limits, and the leading options that pick the flavour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

const std::vector<std::string> kHead = {"Description: Boiler house", "IP-Addr....: 192.0.2.10",
                                        "SPS-Rack...: 0", "SPS-Slot...: 2"};
const std::vector<std::string> kMerkers = {"Plant.prf", "Merkers,Strt=0,To=70"};

struct PluginSite : Installation {
    explicit PluginSite(const std::vector<std::string>& variables,
                        const std::string& kind = "nagios")
        : Installation(kind) {
        std::vector<std::string> lines = kHead;
        lines.insert(lines.end(), variables.begin(), variables.end());
        profile("Plant.prf", lf(lines));
        plc.areas['M'] = std::vector<uint8_t>(64, 0);
        plc.areas['M'][10] = 0x04;  // MW10 = 1200
        plc.areas['M'][11] = 0xB0;
        plc.areas['M'][13] = 0x03;  // MW12 = 3
    }
};

std::string first_line(const std::string& out) {
    return out.substr(0, out.find('\n'));
}

TEST(Plugin, AllGoodIsOkWithTheSummaryAndEveryChannel) {
    PluginSite site({"* MW10: Tank level;l;Int", "* MW12: Pump state;;Int"});
    EXPECT_EQ(site.run(kMerkers),
              "S7 OK - (SPS) Boiler house: Values of Merkers,Strt=0,To=70 | "
              "'MW10: Tank level'=1200;;;; 'MW12: Pump state'=3;;;;\n"
              "MW10: Tank level = 1200 l\n"
              "MW12: Pump state = 3\n");
    EXPECT_EQ(site.exit_code, 0);
}

struct StateRow {
    const char* name;
    std::vector<std::string> variables;
    int exit_code;
    const char* first;  // the first line up to its performance data
};

void PrintTo(const StateRow& r, std::ostream* os) {
    *os << r.name;
}

class PluginState : public ::testing::TestWithParam<StateRow> {};

TEST_P(PluginState, WorstLineNamesTheState) {
    const StateRow& r = GetParam();
    PluginSite site(r.variables);
    const std::string out = site.run(kMerkers);
    EXPECT_EQ(first_line(out).substr(0, first_line(out).find(" | ")), r.first) << out;
    EXPECT_EQ(site.exit_code, r.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PluginState,
    ::testing::Values(
        StateRow{"ErrorLimit",
                 {"* MW10: T;l;LimitMaxError=1100"},
                 2,
                 "S7 CRITICAL - MW10: T = 1200 l (CRITICAL: above 1100)"},
        StateRow{"WarningLimit",
                 {"* MW10: T;l;LimitMaxWarning=1000;LimitMaxError=2000"},
                 1,
                 "S7 WARNING - MW10: T = 1200 l (WARNING: above 1000)"},
        StateRow{"BelowMinimum",
                 {"* MW10: T;l;LimitMinError=1300"},
                 2,
                 "S7 CRITICAL - MW10: T = 1200 l (CRITICAL: below 1300)"},
        StateRow{"EqualIsInside",
                 {"* MW10: T;l;LimitMaxError=1200;LimitMinError=1200"},
                 0,
                 "S7 OK - (SPS) Boiler house: Values of Merkers,Strt=0,To=70"},
        StateRow{"FailedRead",
                 {"* MD62: Far"},
                 2,
                 "S7 CRITICAL - MD-Read: SPS CPU : Address out of range"},
        StateRow{"OwnLineInvalid",
                 {"* MW10: x;Type=Foo"},
                 3,
                 "S7 UNKNOWN - Variable MW10: x;Type=Foo: option Type=Foo invalid, not read"},
        // The worst wins; the others are counted.
        StateRow{"CriticalOverUnknownAndWarning",
                 {"* MW10: x;Type=Foo", "* MW12: P;;LimitMaxWarning=1", "* MD62: Far"},
                 2,
                 "S7 CRITICAL - MD-Read: SPS CPU : Address out of range (2 more)"},
        StateRow{"UnknownOverWarning",
                 {"* MW10: x;Type=Foo", "* MW12: P;;LimitMaxWarning=1"},
                 3,
                 "S7 UNKNOWN - Variable MW10: x;Type=Foo: option Type=Foo invalid, not read (1 "
                 "more)"}));

TEST(Plugin, ConnectionFailureAndClockFailureAreCritical) {
    PluginSite refused({"* MW10: T;l"});
    refused.plc.results["ConnectTo"] = {0x00010000, 0x00010000};
    refused.plc.error_texts[0x00010000] = "TCP : Connection refused";
    EXPECT_EQ(refused.run(kMerkers),
              "S7 CRITICAL - Unit Connection: SPS TCP : Connection refused\n"
              "Unit Connection: SPS TCP : Connection refused\n");
    EXPECT_EQ(refused.exit_code, 2);

    PluginSite clock({"* MW10: T;l"});
    clock.plc.clock_throws = true;
    EXPECT_EQ(clock.run(kMerkers),
              "S7 CRITICAL - Error 1008: SPS Date/Time failed...\n"
              "Error 1008: SPS Date/Time failed...\n");
    EXPECT_EQ(clock.exit_code, 2);
}

TEST(Plugin, TimeLimitLeavesUnreadVariablesCriticalWithoutValues) {
    PluginSite site({"* MW10: T;l", "* MW12: P"});
    site.plc.on_call = [&site](const std::string& call) {
        if (call == "GetPlcDateTime") {
            site.env.clock_ms = 43000;
        }
    };
    EXPECT_EQ(site.run(kMerkers),
              "S7 CRITICAL - Run time limit of 45 s reached: 2 variables not read | "
              "'MW10: T'=U;;;; 'MW12: P'=U;;;;\n"
              "Run time limit of 45 s reached: 2 variables not read\n");
    EXPECT_EQ(site.exit_code, 2);
}

TEST(Plugin, VariablesBeyondTheSelectionAreAWarning) {
    std::vector<std::string> variables;
    for (int i = 0; i < 1026; ++i) {
        variables.push_back("* MB" + std::to_string(i) + ": v");
    }
    PluginSite site(variables);
    site.plc.areas['M'] = std::vector<uint8_t>(1026, 0);
    const std::string out = site.run({"Plant.prf", "Merkers,Strt=0,To=1025"});
    EXPECT_EQ(first_line(out).substr(0, first_line(out).find(" | ")),
              "S7 WARNING - Selection: 2 variables beyond the first 1024 not read");
    EXPECT_EQ(site.exit_code, 1);
}

TEST(Plugin, StateChannelStopIsCriticalUnknownAndMissingAreWarnings) {
    struct Case {
        int status;
        bool offered;
        int exit_code;
        const char* line;
    };
    for (const Case& c :
         {Case{8, true, 0, "CPU state = 8 RUN"}, Case{4, true, 2, "CPU state = 4 STOP"},
          Case{0, true, 1, "CPU state = 0 unknown"},
          Case{8, false, 1, "CPU state: not offered by the library"}}) {
        PluginSite site({"SPS-State..: yes", "* MW10: T;l"});
        site.plc.cpu_status = c.status;
        site.env.plc_status_present = c.offered;
        const std::string out = site.run(kMerkers);
        EXPECT_EQ(site.exit_code, c.exit_code) << out;
        EXPECT_NE(out.find("\n" + std::string(c.line) + "\n"), std::string::npos) << out;
        const std::string value = c.offered ? std::to_string(c.status) : "U";
        EXPECT_NE(first_line(out).find(" | 'CPU state'=" + value + ";;;; 'MW10: T'=1200;;;;"),
                  std::string::npos)
            << out;
    }
}

TEST(Plugin, PerformanceDataRangesLabelsUnitsAndUnknownValues) {
    PluginSite site({"* MW10: A'b=c;%;Unit=Percent;LimitMinWarning=5;LimitMaxWarning=2000",
                     "* MW12: Run;s;Unit=TimeSeconds;LimitMaxError=9",
                     "* MW14: Ping;;Unit=TimeResponse;LimitMinError=-1.5",
                     "* MW16: Mem;;Unit=BytesMemory", "* MW18: Disk;;Unit=BytesDisk",
                     "* MW20: File;;Unit=BytesFile", "* MW22: Temp;C;Unit=Temperature",
                     "* MD24: Inf;;Real", "* MD62: Gone"});
    site.plc.areas['M'][12] = 0;     // MW12 = 3
    site.plc.areas['M'][24] = 0x7F;  // +INF
    site.plc.areas['M'][25] = 0x80;
    const std::string out = site.run(kMerkers);
    EXPECT_NE(out.find("'MW10: A_b_c'=1200%;5:2000;;; 'MW12: Run'=3s;;~:9;; "
                       "'MW14: Ping'=0ms;;-1.5:;; 'MW16: Mem'=0B;;;; 'MW18: Disk'=0B;;;; "
                       "'MW20: File'=0B;;;; 'MW22: Temp'=0;;;; 'MD24: Inf'=U;;;; "
                       "'MD62: Gone'=U;;;;\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("MW10: A'b=c = 1200 %\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MD24: Inf = INF\n"), std::string::npos) << out;
}

TEST(Plugin, BarsInTextsBecomeSlashesAndLinesEndInLfAlone) {
    PluginSite site({"* MW10: In|out;m|s"});
    site.profile("Plant.prf", lf({"Description: A|B", "IP-Addr....: 192.0.2.10", "SPS-Rack...: 0",
                                  "SPS-Slot...: 2", "* MW10: In|out;m|s"}));
    const std::string out = site.run(kMerkers);
    EXPECT_EQ(out,
              "S7 OK - (SPS) A/B: Values of Merkers,Strt=0,To=70 | 'MW10: In/out'=1200;;;;\n"
              "MW10: In/out = 1200 m/s\n");
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

std::string umlauts(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += "\xc3\xa4";  // ä
    }
    return text;
}

// Icinga 2 takes UTF-8 only: stray bytes are read as Windows-1252, and a character split by the
// selection's cut of a line at 99 characters is dropped whole.
TEST(Plugin, EveryTextIsValidUtf8) {
    const std::string ue = "\xc3\xbc";   // ü
    const std::string deg = "\xc2\xb0";  // °
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string line;
        std::string text;   // its line of the long output
        std::string entry;  // its performance data entry
    };
    const Case cases[] = {
        {"* MW10: K" + ue + "hlwasser;" + deg + "C",
         "MW10: K" + ue + "hlwasser = 1200 " + deg + "C", "'MW10: K" + ue + "hlwasser'=1200;;;;"},
        {"* MW10: K\xfchlwasser;\xb0"
         "C",
         "MW10: K" + ue + "hlwasser = 1200 " + deg + "C", "'MW10: K" + ue + "hlwasser'=1200;;;;"},
        {"* MW10: x\x81\x8d\x8f\x90\x9d;u",
         "MW10: x" + fffd + fffd + fffd + fffd + fffd + " = 1200 u",
         "'MW10: x" + fffd + fffd + fffd + fffd + fffd + "'=1200;;;;"},
        {"* MW10: " + umlauts(60), "MW10: " + umlauts(46) + " = 1200 Int",
         "'MW10: " + umlauts(46) + "'=1200;;;;"},
        {"* MW10: T;" + umlauts(60), "MW10: T = 1200 " + umlauts(45), "'MW10: T'=1200;;;;"},
        {"* MW10: Flu\xdf;Flu\xdf", "MW10: Flu\xc3\x9f = 1200 Flu\xc3\x9f",
         "'MW10: Flu\xc3\x9f'=1200;;;;"},
        {"* MW10: Tk;Type=Foo;" + umlauts(60),
         "Variable MW10: Tk;Type=Foo;" + umlauts(40) + ": option Type=Foo invalid, not read",
         "'MW10: Tk'=U;;;;"},
    };
    for (const Case& c : cases) {
        PluginSite site({c.line});
        const std::string out = site.run(kMerkers);
        EXPECT_EQ(utf8_text(out), out);
        EXPECT_NE(out.find("\n" + c.text + "\n"), std::string::npos) << out;
        EXPECT_NE(first_line(out).find(" | " + c.entry), std::string::npos) << out;
    }
    // The texts of the run: the summary with the profile's description, and an entry.
    PluginSite site({"* MW10: T"});
    site.profile("K\xfchl.prf", lf({"Description: K\xfchlhaus", "IP-Addr....: 192.0.2.10",
                                    "SPS-Rack...: 0", "SPS-Slot...: 2", "* MW10: T"}));
    EXPECT_EQ(
        first_line(site.run({"K\xfchl.prf", "Merkers,Strt=0,To=70"})),
        "S7 OK - (SPS) K" + ue + "hlhaus: Values of Merkers,Strt=0,To=70 | 'MW10: T'=1200;;;;");
    EXPECT_EQ(site.run({"Gr\xfcn.prf", "Merkers"}),
              "S7 UNKNOWN - Error 1006: Profile " + site.dir + "/Gr" + ue + "n.prf missing...\n");
}

TEST(Plugin, StartErrorsAndTheTraceFailureAreUnknownAlone) {
    PluginSite missing({});
    EXPECT_EQ(missing.run({"Nothing.prf", "Merkers,Strt=0,To=1"}),
              "S7 UNKNOWN - Error 1006: Profile " + missing.dir + "/Nothing.prf missing...\n");
    EXPECT_EQ(missing.exit_code, 3);

    PluginSite traced({"* MW10: T;l"});
    traced.root.make_dir("install/Profiler.Trc");  // a directory where the trace file would be
    EXPECT_EQ(traced.run({"Plant.prf", "Merkers,Strt=0,To=70", "Profiler.Prf"}),
              "S7 UNKNOWN - * Trace-File failed...\n");
    EXPECT_EQ(traced.exit_code, 3);
}

// 1,024 channels whose names make the whole longer or shorter than 65,536 bytes: every
// performance entry that fits stands on the first line, long-output lines go from the end
// before any entry does, each cut is as small as the limit allows, and the last text line
// counts what went.
struct CutRow {
    const char* name;
    std::size_t name_length;  // of each channel name, padding included
    std::size_t lines_cut;    // 0: none; kAll: every long-output line; otherwise at least one
    bool entries_cut;
};

constexpr std::size_t kAll = 1024;

void PrintTo(const CutRow& r, std::ostream* os) {
    *os << r.name;
}

class PluginCut : public ::testing::TestWithParam<CutRow> {};

TEST_P(PluginCut, EveryEntryThatFitsIsOnTheFirstLineAndTheCutIsCounted) {
    const CutRow& r = GetParam();
    std::vector<std::string> variables;
    std::vector<std::string> entries;
    std::vector<std::string> long_lines;
    for (int i = 0; i < 1024; ++i) {
        std::string name = "MB" + std::to_string(i) + ": v" + std::to_string(i);
        name.resize(r.name_length, '.');
        const std::string limit = i == 1023 ? "-1" : "9";
        variables.push_back("* " + name + ";;LimitMaxWarning=" + limit);
        entries.push_back("'" + name + "'=1;~:" + limit + ";;;");
        long_lines.push_back(name + " = 1" + (i == 1023 ? " (WARNING: above -1)" : ""));
    }
    PluginSite site(variables);
    site.plc.areas['M'] = std::vector<uint8_t>(1024, 1);
    const std::string out = site.run({"Plant.prf", "Merkers,Strt=0,To=1023"});
    EXPECT_EQ(site.exit_code, 1);
    ASSERT_LE(out.size(), 65536u);
    ASSERT_EQ(out.back(), '\n');

    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        lines.push_back(out.substr(at, out.find('\n', at) - at));
    }
    const std::string head = "S7 WARNING - " + long_lines[1023];
    ASSERT_EQ(lines[0].compare(0, head.size() + 3, head + " | "), 0) << lines[0].substr(0, 300);
    std::vector<std::string> written;
    for (std::size_t at = head.size() + 3; at < lines[0].size();) {
        const std::size_t next = lines[0].find(" '", at);
        written.push_back(lines[0].substr(at, next - at));
        at = next == std::string::npos ? lines[0].size() : next + 1;
    }
    ASSERT_LE(written.size(), entries.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), entries.begin()));

    const std::size_t kept_lines = lines.size() - 1 - (r.lines_cut + r.entries_cut > 0 ? 1 : 0);
    ASSERT_LE(kept_lines, long_lines.size());
    EXPECT_TRUE(std::equal(lines.begin() + 1, lines.begin() + 1 + kept_lines, long_lines.begin()));
    const std::size_t lines_cut = 1024 - kept_lines;
    const std::size_t entries_cut = 1024 - written.size();
    if (r.lines_cut == 0) {
        EXPECT_EQ(lines_cut, 0u);
    } else if (r.lines_cut == kAll) {
        EXPECT_EQ(lines_cut, 1024u);
    } else {
        EXPECT_GT(lines_cut, 0u);
        EXPECT_LT(lines_cut, 1024u);
    }
    EXPECT_EQ(entries_cut > 0, r.entries_cut);
    if (lines_cut + entries_cut == 0) {
        EXPECT_EQ(kept_lines, 1024u);
        return;
    }
    EXPECT_EQ(lines.back(), "(" + std::to_string(lines_cut) + " lines cut, " +
                                std::to_string(entries_cut) + " performance entries cut)");
    // One more line, or one more entry when no line is left, would pass the limit.
    const std::string fewer_cut =
        entries_cut > 0
            ? "(1024 lines cut, " + std::to_string(entries_cut - 1) + " performance entries cut)"
            : "(" + std::to_string(lines_cut - 1) + " lines cut, 0 performance entries cut)";
    const std::size_t one_more =
        entries_cut > 0 ? entries[written.size()].size() + 1 : long_lines[kept_lines].size() + 1;
    EXPECT_GT(out.size() - lines.back().size() + fewer_cut.size() + one_more, 65536u);
}

INSTANTIATE_TEST_SUITE_P(Rows, PluginCut,
                         ::testing::Values(CutRow{"ShortNamesFitWhole", 14, 0, false},
                                           CutRow{"SomeLongOutputLinesGo", 30, 1, false},
                                           CutRow{"EveryLineAndSomeEntriesGo", 70, kAll, true}));

// A start error carries whatever path it was given: it is cut as every other output is, and
// never inside a character.
TEST(Plugin, StartErrorIsCutToTheLimitOnAWholeCharacter) {
    PluginSite site({});
    std::string name;
    for (int i = 0; i < 40000; ++i) {
        name += "\xc3\xa4";  // ä
    }
    const std::string out = site.run({name, "Merkers,Strt=0,To=1"});
    EXPECT_EQ(site.exit_code, 3);
    const std::string start = "S7 UNKNOWN - Error 1006: Profile " + site.dir + "/";
    ASSERT_EQ(out.compare(0, start.size(), start), 0) << out.substr(0, 200);
    EXPECT_GE(out.size(), 65535u);
    EXPECT_LE(out.size(), 65536u);
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    const std::string rest = out.substr(start.size(), out.size() - 1 - start.size());
    EXPECT_EQ(rest.size() % 2, 0u);
    EXPECT_EQ(rest, name.substr(0, rest.size()));
}

// --- leading options ------------------------------------------------------------

TEST(LeadingOptions, KindAndDirInEitherOrderBeforeTheProfile) {
    PluginSite site({"* MW10: T;l"}, "prtg");
    site.env.start_dir = "/";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--kind", "nagios", "--dir", site.dir, "Plant.prf",
                                   "Merkers,Strt=0,To=70"},
          std::vector<std::string>{"--dir", site.dir, "--kind", "nagios", "Plant.prf",
                                   "Merkers,Strt=0,To=70"}}) {
        EXPECT_EQ(site.run(args),
                  "S7 OK - (SPS) Boiler house: Values of Merkers,Strt=0,To=70 | "
                  "'MW10: T'=1200;;;;\nMW10: T = 1200 l\n");
        EXPECT_EQ(site.exit_code, 0);
    }
    // Without --kind, the installation's own flavour.
    EXPECT_EQ(site.run({"--dir", site.dir, "Plant.prf", "Merkers,Strt=0,To=70"})
                  .find("<Result><Channel>MW10: T</Channel>"),
              std::string(crlf({"", "<Prtg>", ""})).size());
}

TEST(LeadingOptions, BadOptionsAreError1005InTheBestFlavourKnown) {
    const std::string xml =
        crlf({"<Prtg>", "", "<Error>1</Error>",
              "<Text>Error 1005: Request Parameters invalid...</Text>", "", "</Prtg>"});
    const std::string plugin = "S7 UNKNOWN - Error 1005: Request Parameters invalid...\n";
    struct Case {
        std::vector<std::string> before;
        std::string out;
    };
    for (const Case& c :
         {Case{{"--kind", "icinga"}, xml}, Case{{"--kind", "nagios", "--dir"}, plugin},
          Case{{"--kind", "nagios", "--kind", "nagios"}, plugin}}) {
        PluginSite site({"* MW10: T;l"}, "prtg");
        std::vector<std::string> args = c.before;
        if (c.before.back() != "--dir") {
            args.insert(args.end(), {"Plant.prf", "Merkers,Strt=0,To=70"});
        }
        EXPECT_EQ(site.run(args), c.out) << args[1];
        EXPECT_TRUE(site.plc.calls.empty());
    }
    // --kind as the last argument: no name at all.
    PluginSite last({"* MW10: T;l"}, "prtg");
    EXPECT_NE(last.run({"--kind"}).find("Error 10"), std::string::npos);
}

TEST(LeadingOptions, ComeBeforeCheckAndTheKindDropsTheChannelLimits) {
    std::vector<std::string> variables;
    for (int i = 0; i < 60; ++i) {
        variables.push_back("* MB" + std::to_string(i) + ": v" + std::to_string(i));
    }
    PluginSite site(variables, "statistic");
    const std::string statistic = site.run({"--check", "Plant.prf", "Merkers,Strt=0,To=70"});
    EXPECT_NE(statistic.find("channels in one request"), std::string::npos);
    EXPECT_EQ(site.exit_code, 1);
    const std::string nagios =
        site.run({"--kind", "nagios", "--check", "Plant.prf", "Merkers,Strt=0,To=70"});
    EXPECT_EQ(nagios.find("channels in one request"), std::string::npos) << nagios;
    EXPECT_EQ(site.exit_code, 0);
}

TEST(LeadingOptions, ComeBeforeProbeWhichWritesItsOwnReport) {
    PluginSite site({"* MW10: T;l"}, "prtg");
    site.env.start_dir = "/";
    const std::string out =
        site.run({"--dir", site.dir, "--kind", "nagios", "--probe", "Plant.prf"});
    EXPECT_EQ(site.exit_code, 0) << out;
    EXPECT_NE(out.find("MW10: T"), std::string::npos) << out;
    EXPECT_NE(out.rfind("S7 ", 0), 0u) << out;  // a report for a person, not plugin output
}

}  // namespace
}  // namespace pelorin::testing
