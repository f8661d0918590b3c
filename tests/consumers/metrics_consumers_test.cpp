// The built program's Prometheus and Influx output, as a collector would pass it on, read back
// by node_exporter's textfile collector and by InfluxDB: the simulator's example data, a failed
// read, no controller and a start error, each channel and entry with its labels and value; texts
// of every encoding a profile may be saved in; two requests of one profile side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "consumers.hpp"
#include "e2e_support.h"

namespace pelorin::consumers {
namespace {

// One channel as both formats must carry it.
struct Expected {
    std::string address;
    std::string channel;
    std::string unit;                  // empty: no label or tag
    std::optional<std::string> value;  // as the consumers give a number back
    std::string error;                 // the channel's own entry, if it was not read
    // The channel tag where InfluxDB cannot take the name as it is; empty: the same.
    std::string influx_channel;
};

// The arguments of a run, and the controller or port it talks to, alive until it ends.
struct Prepared {
    std::vector<std::string> arguments;
    std::shared_ptr<void> peer;
};

// One run: its arguments in an installation, and what the consumers must show of it.
struct Scenario {
    const char* name;
    // Sets up the installation and whatever it talks to.
    std::function<Prepared(e2e::Installation&)> prepare;
    std::string profile;
    std::vector<Expected> channels;
    bool up;
    std::vector<std::string> entries;  // error entries that belong to no variable
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

const std::vector<std::string> kBoiler = e2e::fixture_lines("Boiler.prf");

const Scenario kScenarios[] = {
    {"ExampleData",
     [](e2e::Installation& site) {
         auto plc = std::make_shared<e2e::Simulator>(R"({"merkers": {"size": 32, "values": [
             {"at": 10, "int": 1200}, {"at": 12, "int": 3}, {"at": 20, "real": 72.5}]}})");
         site.profile("Boiler.prf", e2e::at_address(kBoiler, plc->address()));
         return Prepared{{"Boiler.prf", "Merkers,Strt=10,To=20"}, plc};
     },
     "Boiler",
     {{"MW10", "Tank level", "l", "1200", "", ""},
      {"MW12", "Pump state", "", "3", "", ""},
      {"MD20", "Temperature", "C", "72.5", "", ""}},
     true,
     {}},
    {"FailedRead",
     [](e2e::Installation& site) {
         auto plc = std::make_shared<e2e::Simulator>(
             R"({"merkers": {"size": 12, "values": [{"at": 10, "int": 1200}]}})");
         site.profile("Boiler.prf", e2e::at_address(kBoiler, plc->address()));
         return Prepared{{"Boiler.prf", "Merkers,Strt=10,To=12"}, plc};
     },
     "Boiler",
     {{"MW10", "Tank level", "l", "1200", "", ""},
      {"MW12", "Pump state", "", std::nullopt, "MW-Read: SPS CPU : Address out of range", ""}},
     true,
     {}},
    // Blanks, commas, "=", quotes, backslashes (also last), a tab and a control character.
    {"AwkwardNames",
     [](e2e::Installation& site) {
         auto plc = std::make_shared<e2e::Simulator>(
             R"({"merkers": {"size": 16, "values": [{"at": 10, "int": 7}]}})");
         std::vector<std::string> lines = e2e::at_address(kBoiler, plc->address());
         lines.resize(5);
         lines.insert(lines.end(), {"* MB8: a b,c=d \"q\";m3/h, x", "* MB9: C:\\S7\\;\\u",
                                    "* MW10: tab\there\x07"
                                    "bell"});
         site.profile("Odd Boiler.prf", lines);
         return Prepared{{"Odd Boiler.prf", "Merkers,Strt=8,To=10"}, plc};
     },
     "Odd Boiler",
     {{"MB8", "a b,c=d \"q\"", "m3/h, x", "0", "", ""},
      {"MB9", "C:\\S7\\", "\\u", "0", "", "C:\\S7"},
      {"MW10", "tab\there bell", "Int", "7", "", ""}},
     true,
     {}},
    // Every variable keeps its series through an outage, not read.
    {"NoController",
     [](e2e::Installation& site) {
         auto port = std::make_shared<e2e::RefusingPort>();
         site.profile("Boiler.prf", e2e::at_address(kBoiler, port->address()));
         return Prepared{{"Boiler.prf", "Merkers,Strt=10,To=12"}, port};
     },
     "Boiler",
     {{"MW10", "Tank level", "l", std::nullopt, "", ""},
      {"MW12", "Pump state", "", std::nullopt, "", ""}},
     false,
     {"Unit Connection: SPS TCP : Connection refused"}},
    {"StartError",
     [](e2e::Installation&) {
         return Prepared{{"Kettle.prf", "Merkers,Strt=10,To=12"}, nullptr};
     },
     "Kettle",
     {},
     false,
     {"Error 1006: Profile @/Kettle.prf missing..."}},
};

// Runs the scenario in an installation of `kind`; the output of a clean run, and its request.
std::string output_of(const Scenario& s, const std::string& kind, std::string* dir,
                      std::string* request) {
    e2e::Installation site(kind);
    *dir = site.dir();
    const Prepared prepared = s.prepare(site);
    *request = prepared.arguments.at(1);
    const support::RunResult run = e2e::run_pelorin(site, prepared.arguments);
    EXPECT_TRUE(e2e::ended_cleanly(run)) << run.err;
    return run.out;
}

std::string placed(std::string text, const std::string& dir) {
    if (const auto at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, dir);
    }
    return text;
}

// An empty label value is no label to Prometheus; node_exporter may serve either form.
std::map<std::string, std::string> without_empty(std::map<std::string, std::string> labels) {
    for (auto it = labels.begin(); it != labels.end();) {
        it = it->second.empty() ? labels.erase(it) : std::next(it);
    }
    return labels;
}

class MetricsConsumers : public ::testing::TestWithParam<Scenario> {};

TEST_P(MetricsConsumers, NodeExporterServesEverySample) {
    const Scenario& s = GetParam();
    std::string dir;
    std::string request;
    const std::string out = output_of(s, "prometheus", &dir, &request);
    NodeExporter exporter;
    exporter.put("pelorin", out);
    const std::string scraped = exporter.scrape();
    EXPECT_EQ(textfile_scrape_error(scraped), 0.0) << out;

    using Labels = std::map<std::string, std::string>;
    struct Want {
        std::string name;
        Labels labels;
        std::string value;  // empty: any number
    };
    std::vector<Want> wanted;
    const Labels run{{"profile", s.profile}, {"request", request}};
    for (const Expected& c : s.channels) {
        Labels labels = run;
        labels.insert({{"address", c.address}, {"channel", c.channel}});
        if (c.value) {
            Labels with_unit = labels;
            if (!c.unit.empty()) {
                with_unit["unit"] = c.unit;
            }
            wanted.push_back({"pelorin_value", with_unit, *c.value});
        }
        wanted.push_back({"pelorin_read_ok", labels, c.value ? "1" : "0"});
        if (!c.error.empty()) {
            Labels error = run;
            error.insert({{"address", c.address}, {"message", c.error}});
            wanted.push_back({"pelorin_error", error, "1"});
        }
    }
    wanted.push_back({"pelorin_up", run, s.up ? "1" : "0"});
    wanted.push_back({"pelorin_scan_duration_seconds", run, ""});
    for (const std::string& entry : s.entries) {
        Labels error = run;
        error.insert({{"address", ""}, {"message", placed(entry, dir)}});
        wanted.push_back({"pelorin_error", error, "1"});
    }

    const std::vector<Sample> samples = parse_samples(scraped);
    std::size_t ours = 0;
    for (const Sample& sample : samples) {
        ours += sample.name.rfind("pelorin_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ours, wanted.size()) << scraped;
    for (const Want& w : wanted) {
        SCOPED_TRACE(w.name);
        const std::vector<Sample> found = find_samples(samples, w.name, without_empty(w.labels));
        ASSERT_EQ(found.size(), 1u) << scraped;
        EXPECT_EQ(without_empty(found[0].labels), without_empty(w.labels));
        if (w.value.empty()) {
            EXPECT_GE(std::stod(found[0].value), 0.0) << found[0].value;
        } else {
            EXPECT_EQ(found[0].value, w.value);
        }
        EXPECT_EQ(metric_type(scraped, w.name), "gauge");
    }
}

TEST_P(MetricsConsumers, InfluxDbStoresEveryPoint) {
    const Scenario& s = GetParam();
    std::string dir;
    std::string request;
    const std::string out = output_of(s, "influx", &dir, &request);
    InfluxDaemon influx;
    influx.create_database("pelorin");
    std::string answer;
    ASSERT_EQ(influx.write("pelorin", out, &answer), 204) << answer << out;

    using Tags = std::map<std::string, std::string>;
    using Fields = std::map<std::string, InfluxField>;
    const std::vector<InfluxPoint> channels = influx.select_all("pelorin", "pelorin");
    ASSERT_EQ(channels.size(), s.channels.size()) << out;
    for (const Expected& c : s.channels) {
        SCOPED_TRACE(c.address);
        Tags tags{{"profile", s.profile},
                  {"request", request},
                  {"address", c.address},
                  {"channel", c.influx_channel.empty() ? c.channel : c.influx_channel}};
        if (!c.unit.empty()) {
            tags["unit"] = c.unit;
        }
        Fields fields{{"read_ok", {"boolean", c.value ? "true" : "false"}}};
        if (c.value) {
            fields["value"] = {"float", *c.value};
        }
        if (!c.error.empty()) {
            fields["error"] = {"string", c.error};
        }
        const auto point = std::find_if(channels.begin(), channels.end(),
                                        [&](const InfluxPoint& p) { return p.tags == tags; });
        ASSERT_NE(point, channels.end()) << out;
        EXPECT_EQ(point->fields, fields);
    }

    const std::vector<InfluxPoint> scans = influx.select_all("pelorin", "pelorin_scan");
    ASSERT_EQ(scans.size(), 1u) << out;
    EXPECT_EQ(scans[0].tags, (Tags{{"profile", s.profile}, {"request", request}}));
    Fields fields = scans[0].fields;
    ASSERT_EQ(fields.count("duration"), 1u);
    EXPECT_EQ(fields["duration"].type, "float");
    fields.erase("duration");
    std::size_t errors = s.entries.size();
    for (const Expected& c : s.channels) {
        errors += c.error.empty() ? 0 : 1;
    }
    Fields wanted{{"up", {"boolean", s.up ? "true" : "false"}},
                  {"errors", {"integer", std::to_string(errors)}}};
    if (!s.entries.empty()) {
        wanted["error"] = {"string", placed(s.entries.front(), dir)};
    }
    EXPECT_EQ(fields, wanted);
}

INSTANTIATE_TEST_SUITE_P(Runs, MetricsConsumers, ::testing::ValuesIn(kScenarios),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- texts of every encoding ----------------------------------------------------------------

std::string umlauts(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += "\xc3\xa4";  // ä
    }
    return text;
}

struct Utf8Text {
    std::string line;
    std::string address;
    std::string channel;  // as the consumer gives it back
    std::string unit;
};

// UTF-8; a line the selection cuts at 99 characters inside an "ä", in its name and in its unit;
// Windows-1252, with the five bytes it leaves undefined; a last byte that could begin a
// character in a text no cut made.
const Utf8Text kUtf8Texts[] = {
    {"* MW10: K\xc3\xbchlwasser \xe2\x82\xac;\xc2\xb0"
     "C;Int",
     "MW10", "K\xc3\xbchlwasser \xe2\x82\xac",
     "\xc2\xb0"
     "C"},
    {"* MW12: " + umlauts(60), "MW12", umlauts(46), "Int"},
    {"* MW14: K\xfchlwasser;\xb0"
     "C;Int",
     "MW14", "K\xc3\xbchlwasser",
     "\xc2\xb0"
     "C"},
    {"* MW16: x\x81\x8d\x8f\x90\x9d;u", "MW16",
     "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "u"},
    {"* MW18: T;" + umlauts(60), "MW18", "T", umlauts(45)},
    {"* MW20: Flu\xdf;Flu\xdf", "MW20", "Flu\xc3\x9f", "Flu\xc3\x9f"},
};

// The request carries a Windows-1252 byte too.
const std::string kUtf8Request = "Merkers,Strt=10,To=20 K\xfchl";
const std::string kUtf8RequestBack = "Merkers,Strt=10,To=20 K\xc3\xbchl";

std::string utf8_output(const std::string& kind) {
    e2e::Simulator plc(R"({"merkers": {"size": 32, "values": [{"at": 10, "int": 7}]}})");
    e2e::Installation site(kind);
    std::vector<std::string> lines = e2e::at_address(kBoiler, plc.address());
    lines.resize(5);
    for (const Utf8Text& t : kUtf8Texts) {
        lines.push_back(t.line);
    }
    site.profile("Boiler.prf", lines);
    const support::RunResult run = e2e::run_pelorin(site, {"Boiler.prf", kUtf8Request});
    EXPECT_TRUE(e2e::ended_cleanly(run)) << run.err;
    return run.out;
}

TEST(MetricsUtf8, NodeExporterTakesTheScanAndGivesEveryTextBack) {
    const std::string out = utf8_output("prometheus");
    NodeExporter exporter;
    exporter.put("pelorin", out);
    const std::string scraped = exporter.scrape();
    ASSERT_EQ(textfile_scrape_error(scraped), 0.0) << out;
    const std::vector<Sample> samples = parse_samples(scraped);
    for (const Utf8Text& t : kUtf8Texts) {
        SCOPED_TRACE(t.address);
        const std::vector<Sample> found =
            find_samples(samples, "pelorin_value", {{"address", t.address}});
        ASSERT_EQ(found.size(), 1u) << scraped;
        EXPECT_EQ(found[0].labels,
                  (std::map<std::string, std::string>{{"profile", "Boiler"},
                                                      {"request", kUtf8RequestBack},
                                                      {"address", t.address},
                                                      {"channel", t.channel},
                                                      {"unit", t.unit}}));
    }
}

TEST(MetricsUtf8, InfluxDbTakesTheScanAndGivesEveryTextBack) {
    const std::string out = utf8_output("influx");
    InfluxDaemon influx;
    influx.create_database("pelorin");
    std::string answer;
    ASSERT_EQ(influx.write("pelorin", out, &answer), 204) << answer << out;
    const std::vector<InfluxPoint> points = influx.select_all("pelorin", "pelorin");
    ASSERT_EQ(points.size(), std::size(kUtf8Texts)) << out;
    for (const Utf8Text& t : kUtf8Texts) {
        SCOPED_TRACE(t.address);
        const auto point = std::find_if(points.begin(), points.end(), [&](const InfluxPoint& p) {
            return p.tags.count("address") && p.tags.at("address") == t.address;
        });
        ASSERT_NE(point, points.end()) << out;
        EXPECT_EQ(point->tags, (std::map<std::string, std::string>{{"profile", "Boiler"},
                                                                   {"request", kUtf8RequestBack},
                                                                   {"address", t.address},
                                                                   {"channel", t.channel},
                                                                   {"unit", t.unit}}));
    }
}

// --- two requests of one profile ------------------------------------------------------------

// The textfile recipe writes one file per scan. node_exporter logs a series that two files
// both hold, and keeps one of them.
TEST(MetricsRequests, TwoRequestsOfOneProfileShareNoSeriesInNodeExporter) {
    const char* const kCollectedBefore = "collected before";
    {
        // The check can fail: two files of one series are logged.
        NodeExporter exporter;
        exporter.put("a", "pelorin_up{profile=\"Boiler\"} 1\n");
        exporter.put("b", "pelorin_up{profile=\"Boiler\"} 1\n");
        exporter.scrape();
        ASSERT_NE(exporter.log().find(kCollectedBefore), std::string::npos) << exporter.log();
    }
    e2e::Simulator plc(R"({"merkers": {"size": 32, "values": [
        {"at": 10, "int": 1200}, {"at": 12, "int": 3}]}})");
    e2e::Installation site("prometheus");
    site.profile("Boiler.prf", e2e::at_address(kBoiler, plc.address()));
    NodeExporter exporter;
    const std::pair<std::string, std::string> requests[] = {{"Merkers,Strt=10,To=10", "1200"},
                                                            {"Merkers,Strt=12,To=12", "3"}};
    for (const auto& [request, value] : requests) {
        const support::RunResult run = e2e::run_pelorin(site, {"Boiler.prf", request});
        ASSERT_TRUE(e2e::ended_cleanly(run)) << run.err;
        exporter.put("boiler-" + value, run.out);
    }
    const std::string scraped = exporter.scrape();
    EXPECT_EQ(textfile_scrape_error(scraped), 0.0);
    EXPECT_EQ(exporter.log().find(kCollectedBefore), std::string::npos) << exporter.log();
    const std::vector<Sample> samples = parse_samples(scraped);
    for (const auto& [request, value] : requests) {
        SCOPED_TRACE(request);
        const std::map<std::string, std::string> run{{"profile", "Boiler"}, {"request", request}};
        const std::vector<Sample> values = find_samples(samples, "pelorin_value", run);
        ASSERT_EQ(values.size(), 1u) << scraped;
        EXPECT_EQ(values[0].value, value);
        for (const char* family : {"pelorin_up", "pelorin_scan_duration_seconds"}) {
            EXPECT_EQ(find_samples(samples, family, run).size(), 1u) << family << scraped;
        }
    }
}

}  // namespace
}  // namespace pelorin::consumers
