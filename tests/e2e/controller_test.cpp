// Controllers that answer, but too slowly or not to the end: the run still ends in time with
// a whole document, and every entry after a broken connection names what broke it. The
// document, the trace and what the controller saw are the exact tests; the elapsed time only
// shows that the run ended, with room for a busy machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "scripted_server.hpp"

namespace pelorin::e2e {
namespace {

using std::chrono::milliseconds;
using support::Bytes;
using support::Connection;

TEST(SlowControllerTest, RunEndsAtItsTimeLimitWithAWholeDocument) {
    support::Server controller([](Connection& c) { support::answer_late(c, milliseconds(2900)); });
    Installation site;
    site.profile("Boiler.prf", five_merker_profile(controller.address(), {"SPS-Timeout: 10"}));

    const RunResult run =
        run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=20", "Profiler.Prf"});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    // Connect 5.8 s and clock 2.9 s leave 1.3 s: too little for one more call.
    EXPECT_EQ(run.out, crlf({"", "<Prtg>", "<Error>1</Error>",
                             "<Text>Run time limit of 10 s reached: 5 variables not read</Text>",
                             "", "", "</Prtg>", ""}));
    EXPECT_GE(run.elapsed, milliseconds(8500));
    EXPECT_LT(run.elapsed, milliseconds(20000)) << "twice the limit";
    const std::string trace = mask_trace(site.trace());
    EXPECT_NE(trace.find("hh:mm:ss PDU Date/Time: DD.MM.YY hh:mm\r\n"
                         "hh:mm:ss SPS Run time limit of 10 s reached: 5 variables not read\r\n"
                         "hh:mm:ss SPS Ending Connection...\r\n"),
              std::string::npos)
        << trace;
}

TEST(BrokenConnectionTest, EveryLaterEntryNamesTheCause) {
    std::atomic<int> unanswered{0};
    int connections = 0;
    Installation site;
    RunResult run;
    {
        // Answers the clock and the first read, then falls silent and counts what still comes.
        support::Server controller([&unanswered](Connection& c) {
            if (!c.accept_s7()) {
                return;
            }
            Bytes request;
            for (int answered = 0; answered < 2 && c.read_request(request); ++answered) {
                c.send(support::answer_to(request));
            }
            while (c.read_request(request)) {
                ++unanswered;
            }
        });
        site.profile("Boiler.prf", five_merker_profile(controller.address(), {}));

        run = run_pelorin(site, {"Boiler.prf", "Merkers,Strt=10,To=20"});
        connections = controller.connections();
    }  // the script has seen the connection end

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    std::vector<std::string> expected = {"",
                                         "<Prtg>",
                                         "",
                                         "<Result><Channel>MW10: A</Channel>",
                                         "<Unit>Custom</Unit>",
                                         "<CustomUnit>Int</CustomUnit>",
                                         "<Value>4369</Value></Result>"};
    for (int unread = 0; unread < 4; ++unread) {
        expected.insert(expected.end(), {"<Error>1</Error>",
                                         "<Text>MW-Read: SPS TCP : Receive timed out</Text>", ""});
    }
    expected.insert(expected.end(), {"", "</Prtg>", ""});
    EXPECT_EQ(run.out, crlf(expected));
    EXPECT_EQ(unanswered.load(), 1) << "one receive timeout, not one per variable";
    EXPECT_EQ(connections, 1);
    EXPECT_LT(run.elapsed, milliseconds(9000)) << "one receive timeout (3 s), not four (12 s)";
}

}  // namespace
}  // namespace pelorin::e2e
