// Nagios Core runs plugins written as the plugin flavour writes and keeps what it makes of
// them in status.dat: the state from the exit code, the first line's text, the long output and
// the performance data of the first line and of the lines after the last long-output line.
#include <gtest/gtest.h>

#include "consumers.hpp"

namespace pelorin::consumers {
namespace {

struct PluginCase {
    std::string service;
    std::string output;
    int exit_code;
    std::string plugin_output;
    std::string long_output;
    std::string long_output_raw;
    std::vector<std::string> perfdata;
};

const std::vector<PluginCase> kCases = {
    {"ok",
     "S7 OK - Boiler | 'Tank level'=1200l;1500;1800;; 'Pump'=3;;;;\n"
     "Tank level: 1200 l\n"
     "Pump: 3\n",
     0,
     "S7 OK - Boiler",
     "Tank level: 1200 l\nPump: 3",
     "Tank level: 1200 l\\nPump: 3",
     {"'Tank level'=1200l;1500;1800;;", "'Pump'=3;;;;"}},
    // Perfdata continued after the last long-output line, one entry a line.
    {"warning",
     "S7 WARNING - Tank level above 1500 | 'Tank level'=1600l;1500;1800;;\n"
     "Tank level: 1600 l\n"
     "Pump: 3 | 'Pump'=3;;;;\n"
     "'Valve ''A'''=1;;;;\n",
     1,
     "S7 WARNING - Tank level above 1500",
     "Tank level: 1600 l\nPump: 3 ",
     "Tank level: 1600 l\\nPump: 3 ",
     {"'Tank level'=1600l;1500;1800;;", "'Pump'=3;;;;", "'Valve ''A'''=1;;;;"}},
    {"critical",
     "S7 CRITICAL - MW12 cannot be read | 'Tank level'=1900l;1500;1800;;\n"
     "MW12: item not available\n"
     "Trace: C:\\Pelorin\\Profiler.Trc\n",
     2,
     "S7 CRITICAL - MW12 cannot be read",
     "MW12: item not available\nTrace: C:\\Pelorin\\Profiler.Trc",
     "MW12: item not available\\nTrace: C:\\\\Pelorin\\\\Profiler.Trc",
     {"'Tank level'=1900l;1500;1800;;"}},
    {"unknown",
     "S7 UNKNOWN - no connection to 127.0.0.1\n",
     3,
     "S7 UNKNOWN - no connection to 127.0.0.1",
     "",
     "",
     {}},
};

TEST(NagiosTest, StatusDatHoldsStateTextLongOutputAndPerfdataOfEachPlugin) {
    TempDir plugins;
    std::vector<NagiosDaemon::Service> services;
    for (const PluginCase& c : kCases) {
        const std::string script = plugin_script(plugins, c.service, c.output, c.exit_code);
        services.push_back({c.service, "/bin/sh " + script});
    }
    NagiosDaemon nagios(services);
    const auto checks = nagios.wait_for_checks();
    for (const PluginCase& c : kCases) {
        SCOPED_TRACE(c.service);
        const NagiosDaemon::Check& check = checks.at(c.service);
        EXPECT_EQ(check.current_state, c.exit_code);
        EXPECT_EQ(check.plugin_output, c.plugin_output);
        EXPECT_EQ(check.long_plugin_output, c.long_output);
        EXPECT_EQ(check.long_plugin_output_raw, c.long_output_raw);
        EXPECT_EQ(perfdata_entries(check.performance_data), c.perfdata) << check.performance_data;
    }
    EXPECT_EQ(support::describe_status(nagios.stop()), "exited with status 0");
}

TEST(NagiosTest, AConfigurationNagiosRefusesFailsTheStartWithItsVerdict) {
    try {
        NagiosDaemon nagios(std::vector<NagiosDaemon::Service>{});
        ADD_FAILURE() << "nagios4 took a configuration without services";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no services defined"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace pelorin::consumers
