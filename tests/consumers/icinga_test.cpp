// Icinga 2 runs plugins written as the plugin flavour writes and keeps what it makes of them as
// the check result its REST API gives: the state from the exit code, the text of every line,
// and performance data only from the lines that hold a "|", each entry written anew with its
// label quoted only where the label needs it.
#include <gtest/gtest.h>

#include "consumers.hpp"

namespace pelorin::consumers {
namespace {

struct PluginCase {
    std::string service;
    std::string output;
    int exit_code;
    std::string text;
    std::vector<std::string> perfdata;
};

const std::vector<PluginCase> kCases = {
    {"ok",
     "S7 OK - Boiler | 'Tank level'=1200l;1500;1800;; 'Pump'=3;;;; 'Gone'=U;;;;\n"
     "Tank level: 1200 l\n"
     "Pump: 3\n",
     0,
     "S7 OK - Boiler \nTank level: 1200 l\nPump: 3",
     {"'Tank level'=1200l;1500;1800;;", "Pump=3;;;;", "Gone=U;;;;"}},
    // The older layout: entries continued after the last long-output line, one a line. Icinga
    // takes the lines without a "|" as text, and those entries are lost; the blank after the
    // last line's "|" even becomes part of a label.
    {"continued",
     "S7 WARNING - Tank level above 1500 | 'Tank level'=1600l;1500;1800;;\n"
     "Tank level: 1600 l\n"
     "Pump: 3 | 'Pump'=3;;;;\n"
     "'Valve ''A'''=1;;;;\n",
     1,
     "S7 WARNING - Tank level above 1500 \nTank level: 1600 l\nPump: 3 \n'Valve ''A'''=1;;;;",
     {"'Tank level'=1600l;1500;1800;;", "' 'Pump''=3;;;;"}},
    {"critical",
     "S7 CRITICAL - MW12 cannot be read | 'Tank level'=1900l;1500;1800;;\n"
     "MW12: item not available\n"
     "Trace: C:\\Pelorin\\Profiler.Trc \"quoted\"\n",
     2,
     "S7 CRITICAL - MW12 cannot be read \nMW12: item not available\n"
     "Trace: C:\\Pelorin\\Profiler.Trc \"quoted\"",
     {"'Tank level'=1900l;1500;1800;;"}},
    {"unknown",
     "S7 UNKNOWN - no connection to 127.0.0.1\n",
     3,
     "S7 UNKNOWN - no connection to 127.0.0.1",
     {}},
};

TEST(IcingaTest, ApiGivesStateTextAndPerfdataOfEachPlugin) {
    TempDir plugins;
    std::vector<IcingaDaemon::Service> services;
    for (const PluginCase& c : kCases) {
        const std::string script = plugin_script(plugins, c.service, c.output, c.exit_code);
        services.push_back({c.service, "script", {{"script", script}}});
    }
    IcingaDaemon icinga(
        "object CheckCommand \"script\" { command = [ \"/bin/sh\", \"$script$\" ] }", services);
    const auto checks = icinga.wait_for_checks();
    for (const PluginCase& c : kCases) {
        SCOPED_TRACE(c.service);
        const IcingaDaemon::Check& check = checks.at(c.service);
        EXPECT_EQ(check.state, c.exit_code);
        EXPECT_EQ(check.exit_status, c.exit_code);
        EXPECT_EQ(check.output, c.text);
        EXPECT_EQ(check.performance_data, c.perfdata);
    }
    EXPECT_EQ(support::describe_status(icinga.stop()), "exited with status 0");
}

TEST(IcingaTest, AConfigurationIcingaRefusesFailsTheStartWithItsLog) {
    try {
        IcingaDaemon icinga("object CheckCommand \"broken\" { command = }", {});
        ADD_FAILURE() << "icinga2 took a broken CheckCommand";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("critical/config"), std::string::npos) << e.what();
    }
}

TEST(PerfEntryTest, TakesLabelValueAndUnitApart) {
    EXPECT_EQ(parse_perf_entry("'Valve ''A'''=1.5%;1:2;~:3;0;100"),
              (PerfEntry{"Valve 'A'", "1.5", "%"}));
    EXPECT_EQ(parse_perf_entry("load=-0.25ms"), (PerfEntry{"load", "-0.25", "ms"}));
    EXPECT_EQ(parse_perf_entry("'MW10: T'=U;;;;"), (PerfEntry{"MW10: T", "U", ""}));
    for (const char* broken : {"'open=1", "'label'1", "novalue", "'x'=;;;;"}) {
        EXPECT_THROW(parse_perf_entry(broken), std::runtime_error) << broken;
    }
}

}  // namespace
}  // namespace pelorin::consumers
