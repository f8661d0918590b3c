// A real Prometheus server scraping the scan server with the README's scrape configuration: the
// controllers' values and `up` arrive, a controller that goes away shows as `pelorin_up` 0 while
// the other stays good, and its values return soon after it comes back, with no restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "consumers.hpp"
#include "e2e_support.h"

namespace pelorin::consumers {
namespace {

using namespace std::chrono_literals;

// The README's scrape configuration, the list under "scrape_configs:", pointed at `server`.
std::string readme_scrape_configs(const std::string& server) {
    const std::string readme = support::read_file(PELORIN_README);
    const std::string head =
        "# prometheus.yml: scrape_configs for pelorin's scan server\nscrape_configs:\n";
    const std::size_t begin = readme.find(head);
    if (begin == std::string::npos) {
        throw std::runtime_error("README.md has no " + head);
    }
    const std::size_t from = begin + head.size();
    std::string config = readme.substr(from, readme.find("```", from) - from);
    for (std::size_t at; (at = config.find("127.0.0.1:9727")) != std::string::npos;) {
        config.replace(at, 14, server);
    }
    return config;
}

std::string value_of(const std::vector<PrometheusServer::Series>& found,
                     const std::map<std::string, std::string>& labels) {
    for (const auto& series : found) {
        bool all = true;
        for (const auto& [key, value] : labels) {
            const auto it = series.labels.find(key);
            all = all && it != series.labels.end() && it->second == value;
        }
        if (all) {
            return series.value;
        }
    }
    return "";
}

TEST(ServePrometheus, ScrapesBothControllersAndFollowsOneThatGoesAndComesBack) {
    e2e::Simulator boiler(R"({"merkers": {"size": 32, "values": [
        {"at": 10, "int": 101}, {"at": 12, "int": 102}]}})");
    e2e::Simulator heating(R"({"merkers": {"size": 32, "values": [
        {"at": 10, "int": 201}, {"at": 12, "int": 202}]}})");
    e2e::Installation site("prometheus");
    site.profile("Boiler.prf", e2e::five_merker_profile(boiler.address(), {}));
    site.profile("Heating.prf", e2e::five_merker_profile(heating.address(), {}));
    ScanServer server(e2e::program_path(), site.dir());
    PrometheusServer prometheus(readme_scrape_configs(server.address()));

    const auto values = prometheus.wait_for(
        "pelorin_value", [](const auto& found) { return found.size() >= 10; }, 60s);
    ASSERT_EQ(values.size(), 10U) << prometheus.log() << server.log();
    EXPECT_EQ(value_of(values, {{"profile", "Boiler"}, {"address", "MW10"}}), "101");
    EXPECT_EQ(value_of(values, {{"profile", "Heating"}, {"address", "MW12"}}), "202");
    const auto up = prometheus.query("up{job=\"pelorin\"}");
    EXPECT_EQ(value_of(up, {{"controller", "boiler"}}), "1");
    EXPECT_EQ(value_of(up, {{"controller", "heating"}}), "1");

    boiler.stop_server();
    const auto down = prometheus.wait_for(
        "pelorin_up",
        [](const auto& found) {
            return value_of(found, {{"profile", "Boiler"}}) == "0";
        },
        30s);
    EXPECT_EQ(value_of(down, {{"profile", "Boiler"}}), "0") << server.log();
    EXPECT_EQ(value_of(down, {{"profile", "Heating"}}), "1");
    EXPECT_EQ(value_of(prometheus.query("up{job=\"pelorin\"}"), {{"controller", "boiler"}}), "1");

    boiler.start_server();
    const auto started = std::chrono::steady_clock::now();
    const auto back = prometheus.wait_for(
        "pelorin_up",
        [](const auto& found) {
            return value_of(found, {{"profile", "Boiler"}}) == "1";
        },
        30s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(value_of(back, {{"profile", "Boiler"}}), "1") << server.log();
    // Two scrape intervals, and the query's own lag beside a busy machine.
    EXPECT_LT(took, 2s + 3s);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

}  // namespace
}  // namespace pelorin::consumers
