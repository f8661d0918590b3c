// Runs through the library's list of requests against the same runs made call by call: the
// same documents and trace lines in every case, the list taken when offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

#include "test_support.h"

namespace pelorin::testing {
namespace {

const std::vector<std::string> kHeader = {"Description: Boiler house", "IP-Addr....: 192.0.2.10",
                                          "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Timeout: 30"};

const std::vector<std::string> kMerkers = {"* MW10: Tank level;l;Int",
                                           "* MW12: Pump state;;Int",
                                           "* MD20: Temperature;C;Real",
                                           "* M5.1: Door",
                                           "* MB40: Count",
                                           "* MW16: Bad;x;Type=Nope",
                                           "* MD61: Past the end",
                                           "* MW62: Last word",
                                           "* MB300: Beyond the area"};

struct ListCase {
    const char* name;
    std::vector<std::string> header;  // besides kHeader
    std::vector<std::string> variables;
    std::string request;
    std::function<void(Installation&)> adjust;
    std::size_t listed;  // requests in the list
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

struct Outcome {
    std::string document;
    std::string trace;
    std::vector<std::string> calls;
};

Outcome run_case(const ListCase& c, bool list, const std::string& kind) {
    Installation site(kind);
    std::vector<std::string> lines = kHeader;
    lines.insert(lines.end(), c.header.begin(), c.header.end());
    lines.insert(lines.end(), c.variables.begin(), c.variables.end());
    site.profile("Boiler.prf", lf(lines));
    site.env.multi_read_present = true;
    site.env.list_present = list;
    std::vector<uint8_t> merkers(64);
    for (std::size_t i = 0; i < merkers.size(); ++i) {
        merkers[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    site.plc.areas['M'] = merkers;
    site.plc.blocks[5] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x81, 0x20, 0x7F, 0xFF, 0, 0};
    if (c.adjust) {
        c.adjust(site);
    }
    Outcome outcome;
    outcome.document = site.run({"Boiler.prf", c.request, "Profiler.Prf"});
    outcome.trace = site.trace_text();
    outcome.calls = site.plc.calls;
    return outcome;
}

// Breaks the connection at the n-th call named `name`: it and every read after it fail with
// `code`, as the library answers once a connection broke.
std::function<void(Installation&)> break_at(const std::string& name, int n, int code) {
    return [name, n, code](Installation& site) {
        auto seen = std::make_shared<int>(0);
        site.plc.on_call = [&site, name, n, code, seen](const std::string& call) {
            if (call == name && ++*seen == n) {
                site.plc.broken = code;
                site.plc.connected = false;
            }
        };
    };
}

std::size_t times(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

class ListRun : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListRun, GivesTheDocumentAndTraceOfTheCallsOneByOne) {
    const ListCase& c = GetParam();
    for (const std::string kind : {"prtg", "prometheus"}) {
        const Outcome alone = run_case(c, false, kind);
        const Outcome listed = run_case(c, true, kind);
        EXPECT_EQ(listed.document, alone.document) << kind;
        EXPECT_EQ(listed.trace, alone.trace) << kind;
        EXPECT_EQ(times(alone.calls, "ReadList(" + std::to_string(c.listed) + ")"), 0U);
        EXPECT_EQ(times(listed.calls, "ReadList(" + std::to_string(c.listed) + ")"), 1U)
            << kind << ": " << ::testing::PrintToString(listed.calls);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListRun,
    ::testing::Values(
        ListCase{"SingleReads", {}, kMerkers, "Merkers,Strt=0,To=400", {}, 9},
        ListCase{"BatchReadsWithFailingItem",
                 {"SPS-Reads..: batch"},
                 {"* DB5.DBW10: Flow;m3/h;Int", "* DB5.DBW12: Speed",
                  "* DB5.DBD14: Hours;h;Type=UDInt", "* DB5.DBX10.7: High", "* DB5.DBW2: Low"},
                 "DBase=5,Strt=0,To=100",
                 {},
                 2},
        ListCase{"BatchBrokenWhole",
                 {"SPS-Reads..: batch"},
                 kMerkers,
                 "Merkers,Strt=0,To=400",
                 [](Installation& site) {
                     site.plc.multi_read_breaks = true;
                     site.plc.results["ReadMultiVars"] = {111};
                 },
                 2},
        ListCase{"ConnectionBreaksMidway",
                 {},
                 kMerkers,
                 "Merkers,Strt=0,To=400",
                 break_at("MBRead", 3, 110),
                 9},
        ListCase{"ReadRefused",
                 {},
                 kMerkers,
                 "Merkers,Strt=0,To=400",
                 [](Installation& site) {
                     site.plc.results["MBRead"] = {0, 406};
                 },
                 9},
        ListCase{"TimeLimitMidway",
                 {},
                 kMerkers,
                 "Merkers,Strt=0,To=400",
                 [](Installation& site) {
                     site.plc.on_call = [&site](const std::string& call) {
                         if (call == "MBRead") {
                             site.env.clock_ms += 9000;
                         }
                     };
                 },
                 9},
        ListCase{"ClockRefused",
                 {},
                 {"* MW10: Tank level;l;Int"},
                 "Merkers,Strt=0,To=400",
                 [](Installation& site) { site.plc.results["GetPlcDateTime"] = {109}; },
                 2},
        ListCase{"ClockBreaksDown",
                 {},
                 kMerkers,
                 "Merkers,Strt=0,To=400",
                 [](Installation& site) { site.plc.clock_throws = true; },
                 9},
        ListCase{"StateAndReads",
                 {"SPS-State..: yes"},
                 kMerkers,
                 "Merkers,Strt=0,To=400",
                 [](Installation& site) { site.plc.results["GetPlcStatus"] = {412}; },
                 10},
        ListCase{"LogoWithoutClock",
                 {"SPS-Type...: LOGO!", "SPS-Local..: 01.00", "SPS-Remote.: 02.00"},
                 {"* MW10: Tank level;l;Int", "* MB40: Count"},
                 "Merkers,Strt=0,To=400",
                 {},
                 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ListRun, AsksForTheJobsOfTheProfile) {
    for (const auto& [line, asked] : {std::pair<std::string, std::string>{"", "SetJobs(8)"},
                                      {"SPS-Jobs...: 2", "SetJobs(2)"}}) {
        ListCase c{"Jobs", {}, {"* MW10: Tank level;l;Int"}, "Merkers,Strt=0,To=20", {}, 2};
        if (!line.empty()) {
            c.header.push_back(line);
        }
        const Outcome listed = run_case(c, true, "prtg");
        ASSERT_FALSE(listed.calls.empty());
        EXPECT_EQ(times(listed.calls, asked), 1U) << ::testing::PrintToString(listed.calls);
        EXPECT_EQ(listed.document, run_case(c, false, "prtg").document);
    }
}

TEST(ListRun, InvalidJobsEndTheRunAsAnInvalidProfile) {
    ListCase c{"Jobs", {"SPS-Jobs...: 9"}, {"* MW10: A"}, "Merkers,Strt=0,To=20", {}, 0};
    const Outcome outcome = run_case(c, true, "prtg");
    EXPECT_NE(outcome.document.find("Error 1007: Profile Parameters invalid..."), std::string::npos)
        << outcome.document;
}

}  // namespace
}  // namespace pelorin::testing
