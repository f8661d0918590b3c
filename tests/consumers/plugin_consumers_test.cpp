// The built program as the check of Nagios Core 4 and of Icinga 2, each started with the
// command definition the README gives, against the simulator: a table of services, and for
// each what the daemon recorded against what the program wrote. Every performance entry
// written must reach the daemon with its label, value and unit, and what the 65,536-byte limit
// cut must be counted in the last text line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "consumers.hpp"
#include "e2e_support.h"

namespace pelorin::consumers {
namespace {

// One service: a profile in the installation, the request, every selected channel's
// performance entry as it must arrive, in the scan's order, and the long-output lines the
// program has for it before any cut.
struct ServiceRow {
    std::string name;
    std::string profile;
    std::vector<std::string> variables;  // profile lines after the header
    std::string request;
    std::vector<PerfEntry> entries;
    std::size_t text_lines;
    int state;
};

// The value of forty()'s word k: percentages stay below their warning limit.
int word_value(int k) {
    return k % 4 == 1 ? k : 100 + 7 * k;
}

// Merkers 0 to 1023 hold their address modulo 256, and from 1024 on the words of forty().
std::string merkers() {
    std::string json =
        R"({"merkers": {"size": 2048, "values": [{"at": 0, "bytes": "counter:1024"})";
    for (int k = 0; k < 40; ++k) {
        json += R"(, {"at": )" + std::to_string(1024 + 2 * k) + R"(, "int": )" +
                std::to_string(word_value(k)) + "}";
    }
    return json + "]}}";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Forty words of the kinds a plant names, some with a unit of measure and ranges; a "'" in a
// name is a "_" in its label.
ServiceRow forty() {
    ServiceRow row{"forty", "Forty.prf", {}, "Merkers,Strt=1024,To=1102", {}, 40, 0};
    for (int k = 0; k < 40; ++k) {
        const std::string name = "MW" + std::to_string(1024 + 2 * k) + ": Zone " +
                                 std::to_string(k + 1) + " supply, boiler house 'B'";
        const std::string label = replaced(name, "'", "_");
        const std::string value = std::to_string(word_value(k));
        switch (k % 4) {
            case 0:
                row.variables.push_back("* " + name + ";C;Int");
                row.entries.push_back({label, value, ""});
                break;
            case 1:
                row.variables.push_back("* " + name +
                                        ";%;Unit=Percent;LimitMaxWarning=90;LimitMaxError=95");
                row.entries.push_back({label, value, "%"});
                break;
            case 2:
                row.variables.push_back("* " + name + ";s;Unit=TimeSeconds;LimitMinWarning=0");
                row.entries.push_back({label, value, "s"});
                break;
            default:
                row.variables.push_back("* " + name + ";B;Unit=BytesMemory");
                row.entries.push_back({label, value, "B"});
        }
    }
    return row;
}

// 1,024 bytes with long names: more than 65,536 bytes in all, so the long output goes and
// performance entries are cut from the end.
ServiceRow many() {
    ServiceRow row{"many", "Many.prf", {}, "Merkers,Strt=0,To=1023", {}, 1024, 0};
    for (int i = 0; i < 1024; ++i) {
        const std::string name = "MB" + std::to_string(i) + ": Heating circuit " +
                                 std::to_string(i) + " return flow temperature, north wing";
        row.variables.push_back("* " + name + ";C");
        row.entries.push_back({name, std::to_string(i % 256), ""});
    }
    return row;
}

std::string umlauts(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += "\xc3\xa4";  // ä
    }
    return text;
}

// Texts as profiles hold them, which the daemons must take as UTF-8: UTF-8 itself, Windows-1252
// with the five bytes it leaves undefined, and 60 × "ä" that the 99-character cut of its line
// splits, in a name and in a unit.
ServiceRow texts() {
    const std::string fffd = "\xef\xbf\xbd";
    ServiceRow row{"texts", "Texts.prf", {}, "Merkers,Strt=10,To=16", {}, 6, 0};
    // Merker n holds n: MW10 is 10 and 11.
    const struct {
        std::string line;
        PerfEntry entry;
    } channels[] = {
        {"* MW10: K\xfchlwasser;\xb0"
         "C",
         {"MW10: K\xc3\xbchlwasser", "2571", ""}},
        {"* MB12: " + umlauts(60), {"MB12: " + umlauts(46), "12", ""}},
        {"* MB13: T;" + umlauts(60), {"MB13: T", "13", ""}},
        {"* MB14: x\x81\x8d\x8f\x90\x9d;u",
         {"MB14: x" + fffd + fffd + fffd + fffd + fffd, "14", ""}},
        {"* MB15: K\xc3\xbchlwasser \xe2\x82\xac;\xc2\xb0"
         "C",
         {"MB15: K\xc3\xbchlwasser \xe2\x82\xac", "15", ""}},
        {"* MB16: Flu\xdf", {"MB16: Flu\xc3\x9f", "16", ""}},
    };
    for (const auto& c : channels) {
        row.variables.push_back(c.line);
        row.entries.push_back(c.entry);
    }
    return row;
}

// What the program wrote: the first line's text and entries, the long-output lines, and the
// counts of the last text line when it says what was cut.
struct Written {
    std::string first_text;
    std::vector<std::string> entries;
    std::vector<std::string> long_lines;  // the note included
    std::size_t lines_cut = 0;
    std::size_t entries_cut = 0;
};

Written parse_output(const std::string& out) {
    Written w;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const std::size_t bar = lines.at(0).find(" | ");
    w.first_text = lines[0].substr(0, bar);
    if (bar != std::string::npos) {
        w.entries = perfdata_entries(lines[0].substr(bar + 3));
    }
    w.long_lines.assign(lines.begin() + 1, lines.end());
    static const std::regex kNote(R"(\((\d+) lines cut, (\d+) performance entries cut\))");
    std::smatch counts;
    if (!w.long_lines.empty() && std::regex_match(w.long_lines.back(), counts, kNote)) {
        w.lines_cut = std::stoul(counts[1]);
        w.entries_cut = std::stoul(counts[2]);
    }
    return w;
}

std::vector<PerfEntry> parsed(const std::vector<std::string>& entries) {
    std::vector<PerfEntry> out;
    for (const std::string& entry : entries) {
        out.push_back(parse_perf_entry(entry));
    }
    return out;
}

// The text of a README block: the lines from the first that begins with `first` to the first
// after it that is `last`, both included.
std::string readme_block(const std::string& first, const std::string& last) {
    std::ifstream in(PELORIN_CONSUMERS_README);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        inside = inside || line.rfind(first, 0) == 0;
        if (inside) {
            block += line + "\n";
            if (line == last) {
                return block;
            }
        }
    }
    throw std::runtime_error("no README block from \"" + first + "\" to \"" + last + "\"");
}

// The README's installation paths as this test's: its program and its installation.
std::string installed_here(const std::string& text, const std::string& dir) {
    return replaced(replaced(text, "/opt/pelorin/pelorin", e2e::program_path()), "/opt/pelorin",
                    dir);
}

// The table's installation and controller, and what each service wrote when run directly.
class PluginConsumers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const ServiceRow& row : rows_) {
            std::vector<std::string> lines = {"Description: Plant",
                                              "IP-Addr....: " + plc_.address(), "SPS-Rack...: 0",
                                              "SPS-Slot...: 2"};
            lines.insert(lines.end(), row.variables.begin(), row.variables.end());
            site_.profile(row.profile, lines);
            const support::RunResult run = e2e::run_pelorin(
                site_, {"--kind", "nagios", "--dir", site_.dir(), row.profile, row.request});
            ASSERT_EQ(run.status / 256, row.state) << run.out.substr(0, 500) << run.err;
            ASSERT_TRUE(run.err.empty()) << run.err;
            ASSERT_LE(run.out.size(), 65536u);
            direct_[row.name] = run.out;
            written_[row.name] = parse_output(run.out);
        }
    }

    // The program's own account of a row: every entry written is the channel's, in order,
    // and what is missing is what the last text line says was cut.
    void expect_whole_account(const ServiceRow& row) {
        const Written& w = written_.at(row.name);
        const std::vector<PerfEntry> entries = parsed(w.entries);
        ASSERT_LE(entries.size(), row.entries.size());
        EXPECT_EQ(entries, std::vector<PerfEntry>(row.entries.begin(),
                                                  row.entries.begin() + entries.size()));
        EXPECT_EQ(w.entries_cut, row.entries.size() - entries.size());
        const bool noted = w.lines_cut + w.entries_cut > 0;
        const std::size_t kept = w.long_lines.size() - (noted ? 1 : 0);
        ASSERT_LE(kept, row.text_lines);
        EXPECT_EQ(w.lines_cut, row.text_lines - kept);
    }

    // What a daemon recorded is what the program wrote, and the row's entries but for those
    // the last text line says were cut.
    void expect_recorded(const ServiceRow& row, const std::vector<PerfEntry>& recorded) {
        const Written& w = written_.at(row.name);
        EXPECT_EQ(recorded, parsed(w.entries));
        ASSERT_LE(w.entries_cut, row.entries.size());
        EXPECT_EQ(recorded,
                  std::vector<PerfEntry>(row.entries.begin(), row.entries.end() - w.entries_cut));
    }

    const std::vector<ServiceRow> rows_ = {forty(), many(), texts()};
    e2e::Simulator plc_{merkers()};
    e2e::Installation site_{"prtg"};  // the command asks for the plugin flavour
    std::map<std::string, std::string> direct_;
    std::map<std::string, Written> written_;
};

// What the daemons are compared with: every entry written is the channel's, and what is
// missing is counted.
TEST_F(PluginConsumers, TheProgramCutsWhatTheLimitAsksAndCountsIt) {
    EXPECT_EQ(written_.at("forty").entries.size(), 40u);
    EXPECT_EQ(written_.at("forty").lines_cut, 0u);
    // The long first line takes nearly all the room once the long output is gone.
    EXPECT_GT(direct_.at("many").size(), 65000u);
    EXPECT_EQ(written_.at("many").lines_cut, 1024u);
    EXPECT_GT(written_.at("many").entries_cut, 0u);
    for (const ServiceRow& row : rows_) {
        SCOPED_TRACE(row.name);
        expect_whole_account(row);
    }
}

TEST_F(PluginConsumers, NagiosCoreRecordsEveryEntryWritten) {
    // check_command check_pelorin!PROFILE!REQUEST: the command line with its arguments.
    const std::string definition = readme_block("define command {", "}");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(definition, line, std::regex(R"(command_line +(.*))")))
        << definition;
    std::vector<NagiosDaemon::Service> services;
    for (const ServiceRow& row : rows_) {
        services.push_back({row.name, replaced(replaced(installed_here(line[1], site_.dir()),
                                                        "$ARG1$", row.profile),
                                               "$ARG2$", row.request)});
    }
    NagiosDaemon nagios(services);
    // Nagios Core 4.4.6's worker now and then keeps only the first 4,096-byte reads of an
    // output longer than about 8 KB (its issue 625), in one check of five here: the test waits
    // for a check whose output arrived to its last line.
    const auto to_the_end = [this](const std::string& service, const NagiosDaemon::Check& check) {
        const std::vector<std::string>& lines = written_.at(service).long_lines;
        const std::string recorded = trimmed(check.long_plugin_output);
        return lines.empty() || (recorded.size() >= lines.back().size() &&
                                 recorded.compare(recorded.size() - lines.back().size(),
                                                  std::string::npos, lines.back()) == 0);
    };
    const auto checks = nagios.wait_for_checks(std::chrono::seconds(180), to_the_end);
    for (const ServiceRow& row : rows_) {
        SCOPED_TRACE(row.name);
        const Written& w = written_.at(row.name);
        const NagiosDaemon::Check& check = checks.at(row.name);
        EXPECT_EQ(check.current_state, row.state);
        EXPECT_EQ(check.plugin_output, w.first_text);
        EXPECT_EQ(trimmed(check.long_plugin_output), joined(w.long_lines));
        expect_recorded(row, parsed(perfdata_entries(check.performance_data)));
    }
    EXPECT_EQ(support::describe_status(nagios.stop()), "exited with status 0");
}

TEST_F(PluginConsumers, Icinga2RecordsEveryEntryWritten) {
    std::vector<IcingaDaemon::Service> services;
    for (const ServiceRow& row : rows_) {
        services.push_back({row.name,
                            "pelorin",
                            {{"pelorin_profile", row.profile}, {"pelorin_request", row.request}}});
    }
    IcingaDaemon icinga(
        installed_here(readme_block("object CheckCommand \"pelorin\" {", "}"), site_.dir()),
        services);
    const auto checks = icinga.wait_for_checks(std::chrono::seconds(180));
    for (const ServiceRow& row : rows_) {
        SCOPED_TRACE(row.name);
        const Written& w = written_.at(row.name);
        const IcingaDaemon::Check& check = checks.at(row.name);
        EXPECT_EQ(check.state, row.state);
        EXPECT_EQ(check.exit_status, row.state);
        // The first line's text up to its "|", then every other line whole.
        std::vector<std::string> text = {w.first_text + (w.entries.empty() ? "" : " ")};
        text.insert(text.end(), w.long_lines.begin(), w.long_lines.end());
        EXPECT_EQ(check.output, trimmed(joined(text)));
        expect_recorded(row, parsed(check.performance_data));
    }
    EXPECT_EQ(support::describe_status(icinga.stop()), "exited with status 0");
}

}  // namespace
}  // namespace pelorin::consumers
