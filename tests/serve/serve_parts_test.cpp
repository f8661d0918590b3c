// The server's parts in-process, on a clock the tests drive: scans shared while they run and
// while fresh, the controllers' turns and their spacing, the bounded places, the quoting of log
// fields, the one check that a client's name stays inside the installation, and the index page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serve/entries.h"
#include "serve/index_page.h"
#include "serve/kept_connections.h"
#include "serve/quoting.h"
#include "serve/shared_scans.h"
#include "serve/timed_slots.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// Minutes: a wait that ends only when the test fails.
constexpr int64_t kLong = 600000;

Observed observed_with(const std::string& failure, bool real) {
    Observed observed;
    observed.real = real;
    observed.record.connected = false;
    observed.record.failure = failure;
    return observed;
}

struct SharedScansTest : ::testing::Test {
    std::atomic<int64_t> now{0};
    SharedScans scans{[this] { return now.load(); }};
    std::atomic<int> scanned{0};

    // A scan of `key` that observes `failure`; `taken`: whether it took another's.
    std::shared_ptr<const Observed> share(const std::string& key, const std::string& failure,
                                          bool* taken, int64_t wait_ms = kLong, bool real = true) {
        return scans.share(
            key, now + wait_ms,
            [&] {
                ++scanned;
                return observed_with(failure, real);
            },
            [] { return int64_t{1000}; }, taken);
    }
};

TEST_F(SharedScansTest, AScanRunningIsTakenAndStaysFreshForTheSpacing) {
    std::promise<void> started;
    std::promise<void> release;
    auto first = std::async(std::launch::async, [&] {
        bool taken = false;
        const auto observed = scans.share(
            "Boiler.prf\nMerkers", kLong,
            [&] {
                ++scanned;
                started.set_value();
                release.get_future().wait();
                return observed_with("first", true);
            },
            [] { return int64_t{1000}; }, &taken);
        return std::make_pair(observed->record.failure, taken);
    });
    started.get_future().wait();
    // While the first runs: one that will not wait runs its own, and shares it with no one.
    bool alone_taken = false;
    EXPECT_EQ(share("Boiler.prf\nMerkers", "impatient", &alone_taken, 0)->record.failure,
              "impatient");
    EXPECT_FALSE(alone_taken);
    auto second = std::async(std::launch::async, [&] {
        bool taken = false;
        const auto observed = share("Boiler.prf\nMerkers", "second", &taken);
        return std::make_pair(observed->record.failure, taken);
    });
    release.set_value();
    EXPECT_EQ(first.get(), std::make_pair(std::string("first"), false));
    // Taken while the first ran, or once it was done and fresh: the first's either way.
    EXPECT_EQ(second.get(), std::make_pair(std::string("first"), true));
    EXPECT_EQ(scanned.load(), 2);

    bool taken = false;
    now = 999;
    EXPECT_EQ(share("Boiler.prf\nMerkers", "later", &taken)->record.failure, "first");
    EXPECT_TRUE(taken);
    // Another request of the same profile is its own.
    taken = false;
    EXPECT_EQ(share("Boiler.prf\nInputs", "inputs", &taken)->record.failure, "inputs");
    EXPECT_FALSE(taken);
    scans.forget_stale();
    EXPECT_EQ(scans.kept(), 2U);
    // The spacing over: a new scan, and the old one forgotten.
    now = 1000;
    EXPECT_EQ(share("Boiler.prf\nMerkers", "anew", &taken)->record.failure, "anew");
    // Fresh while the clock is before the scan's end plus the spacing: the inputs' until 1999,
    // the new one until 2000.
    now = 1999;
    scans.forget_stale();
    EXPECT_EQ(scans.kept(), 1U);
    now = 2000;
    scans.forget_stale();
    EXPECT_EQ(scans.kept(), 0U);
}

TEST_F(SharedScansTest, AScanWithoutTheControllersTurnIsNotFresh) {
    bool taken = false;
    EXPECT_EQ(share("Boiler.prf\nMerkers", "refused", &taken, kLong, false)->record.failure,
              "refused");
    EXPECT_EQ(share("Boiler.prf\nMerkers", "again", &taken, kLong, false)->record.failure, "again");
    EXPECT_FALSE(taken);
    scans.forget_stale();
    EXPECT_EQ(scans.kept(), 0U);
}

TEST(KeptConnections, TurnsOfOneControllerTakeTheirSpacing) {
    Installation site;  // its scripted controller stands behind the clients
    TestEnvironment& env = site.env;
    KeptConnections connections(env);
    const S7Api& api = ScriptedPlc::api_for(false, true);
    Controller boiler;
    boiler.plc_address = "192.0.2.10";
    boiler.slot = 2;
    Controller other = boiler;
    other.plc_address = "192.0.2.11";
    KeptConnections::Refusal refusal;
    auto turn = connections.take_turn(boiler, api, 30, 2, 0, &refusal);
    ASSERT_NE(turn, nullptr);
    EXPECT_FALSE(turn->kept());
    // Held: a scan that may not wait is late; another controller is not held up.
    EXPECT_EQ(connections.take_turn(boiler, api, 30, 1, 0, &refusal), nullptr);
    EXPECT_EQ(refusal.why, KeptConnections::Refusal::kLate);
    EXPECT_NE(connections.take_turn(other, api, 30, 0, 0, &refusal), nullptr);
    turn.reset();
    // Free, but the spacing after the last turn's start lasts; the largest asked applies.
    EXPECT_EQ(connections.spacing_ms(boiler), 2000);
    env.clock_ms = 1999;
    EXPECT_EQ(connections.take_turn(boiler, api, 30, 1, 1999, &refusal), nullptr);
    EXPECT_EQ(refusal.why, KeptConnections::Refusal::kLate);
    env.clock_ms = 2000;
    EXPECT_NE(connections.take_turn(boiler, api, 30, 1, 2000, &refusal), nullptr);
    const std::vector<KeptConnections::Report> reports = connections.report();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].controller, controller_key(boiler));
    EXPECT_FALSE(reports[0].open);
    EXPECT_EQ(reports[0].waiting, 0U);
}

TEST(TimedSlots, APlaceWaitsUntilGivenOrUntilTheTime) {
    std::atomic<int64_t> now{0};
    const auto clock = [&now] { return now.load(); };
    TimedSlots slots(1);
    EXPECT_TRUE(slots.take(clock, 0 + 1));
    // None free and the time reached: no wait at all.
    EXPECT_FALSE(slots.take(clock, 0));
    EXPECT_FALSE(slots.take(std::chrono::milliseconds(0)));
    auto waiter = std::async(std::launch::async, [&] { return slots.take(clock, kLong); });
    slots.give();
    EXPECT_TRUE(waiter.get());
    slots.give();
    EXPECT_TRUE(slots.take(std::chrono::milliseconds(0)));
}

TEST(Quoting, ScanFieldsAndFileTexts) {
    struct Case {
        std::string text;
        Quoting how;
        std::string quoted;
    };
    const Case cases[] = {
        {"Boiler.prf", {}, "\"Boiler.prf\""},
        {"a\"b\\c", {}, "\"a\\\"b\\\\c\""},
        {std::string("x\ny\tz\x7f\0", 7), {}, "\"x?y?z??\""},
        {"a\"b\\c", {false}, "\"a\"b\\c\""},
        {"x\ny\tz\x7f", {false}, "\"x y\tz\x7f\""},
        {"abcdef", {false, 3}, "\"abc...\""},
        {"abc", {false, 3}, "\"abc\""},
        {"", {}, "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.text, c.how), c.quoted) << c.text;
    }
}

TEST(Entries, ANameStaysInsideTheInstallation) {
    TempDir root;
    const std::string dir = root.make_dir("install");
    const std::string outside = root.write("outside.prf", "x");
    root.write("install/Boiler.prf", "x");
    root.write("install/upper.PRF", "x");
    root.write("install/.hidden.prf", "x");
    root.write("install/notes.txt", "x");
    root.make_dir("install/folder.prf");
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/escape.prf").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/Boiler.prf").c_str(), (dir + "/alias.prf").c_str()), 0);
    struct Case {
        std::string name;
        bool by_name;  // the name alone
        bool on_disk;  // in the directory
    };
    const Case cases[] = {
        {"Boiler.prf", true, true},
        {"alias.prf", true, true},
        {"missing.prf", true, true},
        {"escape.prf", true, false},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"../outside.prf", false, false},
        {"a\\b.prf", false, false},
        {std::string("a\0b", 3), false, false},
        {"/etc/passwd", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_stays_inside(c.name), c.by_name) << c.name;
        EXPECT_EQ(entry_stays_inside(c.name, dir), c.on_disk) << c.name;
    }
    EXPECT_EQ(profile_names(dir),
              (std::vector<std::string>{"Boiler.prf", "alias.prf", "upper.PRF"}));
    EXPECT_TRUE(profile_names(root.path() + "/none").empty());
}

TEST(IndexPage, ListsEachProfilesRequestsAndAScrapeConfiguration) {
    Installation site("prometheus");
    site.profile("A&B.prf", lf({"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2",
                                "* MW30: Tank", "* MW10: Level", "* DB5.DBW4: Hours"}));
    site.profile("Empty.prf", lf({"IP-Addr....: 192.0.2.11"}));
    Invocation invocation;
    invocation.dir = site.dir;
    const std::string page = IndexPage(invocation, {"::1", 9727}, true).text(site.env);
    for (const std::string& part : {
             "<h1>Pelorin</h1>\n<p>Installation " + site.dir + ", kind prometheus.",
             std::string("<h2>A&amp;B.prf</h2>\n<ul>\n<li>DBase=5,Strt=4,To=4:"),
             std::string("<li>Merkers,Strt=10,To=30: <a href=\"/scan?profile=A%26B.prf&amp;"
                         "request=Merkers%2CStrt%3D10%2CTo%3D30&amp;kind=prtg\">prtg</a>"),
             std::string("<pre>scrape_configs:\n  - job_name: &quot;A&amp;B.prf&quot;\n"
                         "    metrics_path: /scan\n    scheme: https\n"),
             std::string("      request: [&quot;DBase=5,Strt=4,To=4&quot;]\n"),
             std::string("- targets: [\"[::1]:9727\"]\n</pre>\n"),
             // A profile without variables: no request, and a stand-in in the configuration.
             std::string("<h2>Empty.prf</h2>\n<ul>\n</ul>\n"),
             std::string(
                 "      profile: [&quot;Empty.prf&quot;]\n      request: [&quot;REQUEST&quot;]"),
         }) {
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    }
    const std::string plain = IndexPage(invocation, {"127.0.0.1", 80}, false).text(site.env);
    EXPECT_EQ(plain.find("scheme: https"), std::string::npos);
    EXPECT_NE(plain.find("[\"127.0.0.1:80\"]"), std::string::npos) << plain;
}

}  // namespace
}  // namespace pelorin::testing
