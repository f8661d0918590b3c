// A real Prometheus server scraping the scan server with the README's scrape configuration: the
// controllers' values and `up` arrive, a controller that goes away shows as `pelorin_up` 0 while
// the other stays good, and its values return soon after it comes back, with no restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "consumers.hpp"
#include "e2e_support.h"
#include "tls_support.h"

namespace pelorin::consumers {
namespace {

using namespace std::chrono_literals;

// The list under "scrape_configs:" of the README's block that starts with `title`'s line.
std::string readme_block(const std::string& title) {
    const std::string readme = support::read_file(PELORIN_README);
    const std::string head = "# prometheus.yml: " + title + "\nscrape_configs:\n";
    const std::size_t begin = readme.find(head);
    if (begin == std::string::npos) {
        throw std::runtime_error("README.md has no " + head);
    }
    const std::size_t from = begin + head.size();
    return readme.substr(from, readme.find("```", from) - from);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A scrape configuration of the README, with each server address of the README replaced by the
// test's.
std::string readme_scrape_configs(const std::string& title,
                                  const std::map<std::string, std::string>& servers) {
    std::string config = readme_block(title);
    for (const auto& [readme_address, address] : servers) {
        config = replaced(config, readme_address, address);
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
    PrometheusServer prometheus(readme_scrape_configs("scrape_configs for pelorin's scan server",
                                                      {{"127.0.0.1:9727", server.address()}}));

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
    // The longest back-off, two scrape intervals, and the query's own lag beside a busy machine.
    EXPECT_LT(took, 16s + 2s + 3s);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

// Two servers behind one Prometheus with the README's sharded configuration: six targets on
// three controllers, each controller scanned by one server over one connection, and a server
// that stops shows exactly its targets as down.
TEST(ServePrometheus, TwoServersShareTheControllersByTheirLabel) {
    struct Plant {
        const char* controller;
        std::vector<const char*> profiles;
    };
    const Plant plants[] = {{"boiler", {"Boiler.prf", "BoilerState.prf"}},
                            {"heating", {"Heating.prf"}},
                            {"press", {"Press.prf"}}};
    std::vector<std::unique_ptr<e2e::Simulator>> controllers;
    e2e::Installation site("prometheus");
    for (const Plant& plant : plants) {
        controllers.push_back(std::make_unique<e2e::Simulator>(R"({"merkers": {"size": 32,
            "values": [{"at": 10, "int": 101}, {"at": 12, "int": 102}]}})"));
        for (const char* profile : plant.profiles) {
            site.profile(profile, e2e::five_merker_profile(controllers.back()->address(), {}));
        }
    }
    std::vector<e2e::RequestCounts> before;
    for (const auto& plc : controllers) {
        before.push_back(plc->sent());
    }
    auto first = std::make_unique<ScanServer>(e2e::program_path(), site.dir());
    ScanServer second(e2e::program_path(), site.dir());
    PrometheusServer prometheus(readme_scrape_configs(
        "scrape_configs for two pelorin scan servers, each with its shard",
        {{"127.0.0.1:9727", first->address()}, {"127.0.0.1:9728", second.address()}}));

    // Every target scraped, its channels read.
    auto instances = [](const std::vector<PrometheusServer::Series>& found) {
        std::set<std::string> names;
        for (const auto& series : found) {
            names.insert(series.labels.at("instance"));
        }
        return names.size();
    };
    const auto read = prometheus.wait_for(
        "pelorin_read_ok == 1", [&](const auto& found) { return instances(found) == 6; }, 60s);
    EXPECT_EQ(instances(read), 6U) << prometheus.log() << first->log() << second.log();
    const auto up = prometheus.query("up{job=~\"pelorin-.\"}");
    ASSERT_EQ(up.size(), 6U);
    std::map<std::string, std::set<std::string>> jobs_of;
    for (const auto& series : up) {
        EXPECT_EQ(series.value, "1");
        jobs_of[series.labels.at("controller")].insert(series.labels.at("job"));
    }
    // Each controller in one shard, both shards used.
    std::set<std::string> jobs;
    for (const auto& [controller, its_jobs] : jobs_of) {
        EXPECT_EQ(its_jobs.size(), 1U) << controller;
        jobs.insert(its_jobs.begin(), its_jobs.end());
    }
    EXPECT_EQ(jobs.size(), 2U);
    // One connection per controller across both servers.
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        EXPECT_EQ(controllers[i]->sent().connections - before[i].connections, 1)
            << plants[i].controller;
    }

    // The first server stops: its targets down, the second's still up.
    EXPECT_EQ(first->stop(), 0) << first->log();
    first.reset();
    prometheus.wait_for(
        "up{job=\"pelorin-0\"} == 0",
        [&](const auto& found) {
            return found.size() == static_cast<std::size_t>(
                                       std::count_if(up.begin(), up.end(), [](const auto& series) {
                                           return series.labels.at("job") == "pelorin-0";
                                       }));
        },
        30s);
    const auto after = prometheus.query("up{job=~\"pelorin-.\"}");
    ASSERT_EQ(after.size(), 6U);
    for (const auto& series : after) {
        EXPECT_EQ(series.value, series.labels.at("job") == "pelorin-0" ? "0" : "1")
            << series.labels.at("instance");
    }
    EXPECT_EQ(second.stop(), 0) << second.log();
}

// The README's web configuration's scrape configuration, as given and with a wrong password:
// `up` is 1 for the one and 0 for the other, and the values come only through the first.
TEST(ServePrometheus, ScrapesOverTlsWithTheReadmesTlsConfigAndBasicAuth) {
    e2e::Simulator boiler(R"({"merkers": {"size": 32, "values": [{"at": 10, "int": 101}]}})");
    e2e::Installation site("prometheus");
    site.profile("Boiler.prf", e2e::five_merker_profile(boiler.address(), {}));
    const e2e::TestCertificates certs;
    const TempDir files;
    const std::string web_config =
        files.write("web.yml", "tls_server_config:\n  cert_file: " + certs.crt("server") +
                                   "\n  key_file: " + certs.key("server") +
                                   "\n  client_ca_file: " + certs.crt("ca") +
                                   "\n  client_auth_type: RequireAndVerifyClientCert\n"
                                   "basic_auth_users:\n  prometheus: " +
                                   e2e::bcrypt_hash("scrape secret") + "\n");
    ScanServer server(e2e::program_path(), site.dir(), {"--web-config", web_config});

    std::string job =
        readme_block("scrape_configs for pelorin's scan server behind TLS and a login");
    job = replaced(job, "/etc/prometheus/pelorin-ca.crt", certs.crt("ca"));
    job = replaced(job, "/etc/prometheus/prometheus.crt", certs.crt("client"));
    job = replaced(job, "/etc/prometheus/prometheus.key", certs.key("client"));
    job = replaced(job, "pelorin.example.net:9727", server.address());
    // The harness scrapes every second with a limit of a second, too short for a scan's
    // connection and read besides the answer's time: this job's own, as an installation's are.
    job = replaced(job, "    scheme: https\n",
                   "    scheme: https\n    scrape_interval: 5s\n    scrape_timeout: 5s\n");
    const std::string right = files.write("right.password", "scrape secret");
    const std::string wrong = files.write("wrong.password", "scrape secreT");
    const std::string configs = replaced(job, "/etc/prometheus/pelorin.password", right) +
                                replaced(replaced(job, "/etc/prometheus/pelorin.password", wrong),
                                         "job_name: pelorin", "job_name: pelorin-wrong-password");
    PrometheusServer prometheus(configs);

    const auto up = prometheus.wait_for(
        "up", [](const auto& found) { return found.size() >= 2; }, 60s);
    EXPECT_EQ(value_of(up, {{"job", "pelorin"}}), "1") << prometheus.log() << server.log();
    EXPECT_EQ(value_of(up, {{"job", "pelorin-wrong-password"}}), "0");
    const auto values = prometheus.wait_for(
        "pelorin_value", [](const auto& found) { return !found.empty(); }, 30s);
    EXPECT_EQ(value_of(values, {{"job", "pelorin"}, {"address", "MW10"}}), "101");
    EXPECT_EQ(value_of(values, {{"job", "pelorin-wrong-password"}}), "");
    bool refused = false;
    for (const auto& target : prometheus.targets()) {
        if (target.labels.count("job") && target.labels.at("job") == "pelorin-wrong-password") {
            refused = target.last_error.find("401") != std::string::npos;
            EXPECT_TRUE(refused) << target.last_error;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(server.stop(), 0) << server.log();
}

}  // namespace
}  // namespace pelorin::consumers
