// The plugin flavour as Nagios Core reads it: the built program as the check command of a real
// daemon, against the simulator, and the example scan byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "consumers.hpp"
#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

const char* const kBoilerMerkers = R"({"merkers": {"size": 32, "values": [
    {"at": 10, "int": 1200}, {"at": 12, "int": 3}, {"at": 20, "real": 72.5}]}})";

const std::vector<std::string> kRequest = {"Merkers,Strt=10,To=40"};

// What a monitor makes of plugin output: the first line's text and performance data, the long
// output, and the performance data that follows it.
struct Parsed {
    std::string text;
    std::vector<std::string> long_lines;
    std::string perfdata;
};

Parsed parse_plugin_output(const std::string& out) {
    Parsed parsed;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    std::vector<std::string> perf;
    const std::size_t bar = lines.at(0).find(" | ");
    parsed.text = lines[0].substr(0, bar);
    if (bar != std::string::npos) {
        perf.push_back(lines[0].substr(bar + 3));
    }
    bool in_perf = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (in_perf) {
            perf.push_back(lines[i]);
            continue;
        }
        const std::size_t more = lines[i].find(" | ");
        parsed.long_lines.push_back(lines[i].substr(0, more));
        if (more != std::string::npos) {
            perf.push_back(lines[i].substr(more + 3));
            in_perf = true;
        }
    }
    for (const std::string& p : perf) {
        parsed.perfdata += (parsed.perfdata.empty() ? "" : " ") + p;
    }
    return parsed;
}

TEST(PluginExample, BoilerScanByteForByte) {
    Simulator plc(kBoilerMerkers);
    Installation site("nagios");
    site.profile("Boiler.prf", at_address(fixture_lines("Boiler.prf"), plc.address()));
    const RunResult run = run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=25"});
    EXPECT_EQ(run.out,
              "S7 OK - (SPS) Boiler house: Values of Merkers,Strt=10,To=25 | "
              "'MW10: Tank level'=1200;;;; 'MW12: Pump state'=3;;;; 'MD20: Temperature'=72.5;;;;\n"
              "MW10: Tank level = 1200 l\n"
              "MW12: Pump state = 3\n"
              "MD20: Temperature = 72.5 C\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.empty()) << run.err;
}

std::string umlauts(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += "\xc3\xa4";  // ä
    }
    return text;
}

struct ServiceCase {
    const char* name;
    std::vector<std::string> variables;  // after the example's header; "@" keeps its address
    int state;
};

TEST(NagiosCore, RecordsWhatEachCheckReported) {
    Simulator plc(kBoilerMerkers);
    RefusingPort nobody;
    Installation site("prtg");  // the installation's own kind; the command asks for the plugin
    const std::vector<ServiceCase> cases = {
        {"ok", {"* MW10: Tank level;l;Int", "* MW12: Pump state;;Int"}, 0},
        {"warning", {"* MW10: Tank level;l;LimitMaxWarning=1000;LimitMaxError=2000"}, 1},
        {"critical", {"* MW10: Tank level;l;LimitMaxError=1100;Unit=Percent"}, 2},
        {"failed", {"* MW10: Tank level;l", "* MD30: Beyond"}, 2},
        {"nobody", {"* MW10: Tank level;l"}, 2},
        // Windows-1252, and 60 × "ä" that the 99-character cut of its line splits.
        {"texts",
         {"* MW10: K\xfchlwasser;\xb0"
          "C",
          "* MW12: " + umlauts(60)},
         0},
    };
    std::vector<consumers::NagiosDaemon::Service> services;
    std::map<std::string, RunResult> direct;
    for (const ServiceCase& c : cases) {
        const std::string address =
            std::string(c.name) == "nobody" ? nobody.address() : plc.address();
        std::vector<std::string> lines = {"Description: Boiler house", "IP-Addr....: " + address,
                                          "SPS-Rack...: 0", "SPS-Slot...: 2"};
        lines.insert(lines.end(), c.variables.begin(), c.variables.end());
        const std::string profile = std::string(c.name) + ".prf";
        site.profile(profile, lines);
        const std::vector<std::string> args = {"--kind",   "nagios", "--dir",
                                               site.dir(), profile,  kRequest[0]};
        direct[c.name] = run_pelorin(site, args);
        std::string command = program_path();
        for (const std::string& arg : args) {
            command += " " + arg;
        }
        services.push_back({c.name, command});
    }
    consumers::NagiosDaemon nagios(services);
    const auto checks = nagios.wait_for_checks();
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult& run = direct.at(c.name);
        EXPECT_EQ(run.status / 256, c.state) << run.out;
        const Parsed expected = parse_plugin_output(run.out);
        const consumers::NagiosDaemon::Check& check = checks.at(c.name);
        EXPECT_EQ(check.current_state, c.state);
        EXPECT_EQ(check.plugin_output, expected.text);
        EXPECT_EQ(consumers::trimmed(check.long_plugin_output),
                  consumers::joined(expected.long_lines));
        EXPECT_EQ(consumers::perfdata_entries(check.performance_data),
                  consumers::perfdata_entries(expected.perfdata));
    }
    EXPECT_EQ(checks.at("ok").plugin_output,
              "S7 OK - (SPS) Boiler house: Values of Merkers,Strt=10,To=40");
    EXPECT_EQ(checks.at("critical").performance_data, "'MW10: Tank level'=1200%;;~:1100;;");
    EXPECT_EQ(checks.at("failed").plugin_output,
              "S7 CRITICAL - MD-Read: SPS CPU : Address out of range");
    EXPECT_EQ(consumers::perfdata_entries(checks.at("texts").performance_data),
              (std::vector<std::string>{"'MW10: K\xc3\xbchlwasser'=1200;;;;",
                                        "'MW12: " + umlauts(46) + "'=3;;;;"}));
}

}  // namespace
}  // namespace pelorin::e2e
