// `pelorin --probe` against the simulator, scripted controllers that refuse or fall silent, and
// a port where nothing listens: each cause with its hint and exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "scripted_server.hpp"

namespace pelorin::e2e {
namespace {

using support::Bytes;
using support::Connection;

// The report with the parts that change from run to run masked: every time in milliseconds,
// and the controller clock with its offset.
std::string mask_report(const std::string& out) {
    static const std::regex kMs("[0-9]+ ms");
    static const std::regex kClock(
        "Controller clock: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}, offset "
        "[-+][0-9]+ s");
    const std::string timed = std::regex_replace(out, kMs, "N ms");
    return std::regex_replace(timed, kClock, "Controller clock: YYYY-MM-DD hh:mm:ss, offset S s");
}

RunResult probe(const std::string& address, const std::vector<std::string>& variables) {
    Installation site;
    std::vector<std::string> lines = {"Description: Boiler house", "IP-Addr....: " + address,
                                      "SPS-Rack...: 0", "SPS-Slot...: 2"};
    lines.insert(lines.end(), variables.begin(), variables.end());
    site.profile("Probe.prf", lines);
    return run_pelorin(site, {"--probe", "Probe.prf"});
}

const char* const kAreas = R"({
  "cpuStatus": "run",
  "inputs":  {"size": 4, "values": [{"at": 0, "bits": {"1": true}}]},
  "merkers": {"size": 16, "values": [{"at": 10, "int": 1200}]},
  "dbs": {"5": {"size": 8, "values": [{"at": 2, "word": 404}, {"at": 4, "real": 1.75}]}}})";

// What the probe of `address` says before its variables, masked.
std::string connected_lines(const std::string& address, const std::string& state) {
    return crlf({"Connection: " + address +
                     ", port 102, rack 0 slot 2, type PG, TSAP local 01.00 remote 01.02: ok in "
                     "N ms",
                 "PDU length: 960 bytes (asked for 960), parallel jobs: 8 (asked for 8)",
                 "Controller clock: YYYY-MM-DD hh:mm:ss, offset S s from this machine",
                 "CPU state: " + state});
}

TEST(ProbeSimulatorTest, AllGoodExitsZero) {
    Simulator plc(kAreas);
    const RunResult run =
        probe(plc.address(), {"* MW10: Level;cm;Int", "* DB5.DBW2: Flow;m3/h;Int",
                              "* DB5.DBD4: Pressure;bar;Real", "* E0.1: Door closed"});

    EXPECT_EQ(exit_code(run), 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(mask_report(run.out),
              connected_lines(plc.address(), "RUN") +
                  crlf({"Read E0.1: Door closed: ok, 1 State", "Read DB5.DBW2: Flow: ok, 404 m3/h",
                        "Read DB5.DBD4: Pressure: ok, 1.75 bar", "Read MW10: Level: ok, 1200 cm",
                        "Summary: 4 variables read, 0 failed, 0 not read, N ms in all"}));
    // The simulator keeps this machine's time.
    const std::smatch offset = [&] {
        std::smatch m;
        std::regex_search(run.out, m, std::regex("offset ([-+][0-9]+) s"));
        return m;
    }();
    ASSERT_FALSE(offset.empty()) << run.out;
    EXPECT_LE(std::abs(std::stoi(offset[1].str())), 2) << run.out;
}

struct SimulatorCase {
    const char* name;
    const char* variable;
    const char* failure;
    const char* hint;
};

void PrintTo(const SimulatorCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeSimulatorFailure : public ::testing::TestWithParam<SimulatorCase> {};

TEST_P(ProbeSimulatorFailure, NamesTheCauseAndExitsOne) {
    const SimulatorCase& c = GetParam();
    Simulator plc(kAreas);
    const RunResult run = probe(plc.address(), {"* MW10: Level;cm;Int", c.variable});

    EXPECT_EQ(exit_code(run), 1) << run.err;
    // The block's address lies below 10: its variable is read first, as a run reads it.
    EXPECT_EQ(
        mask_report(run.out),
        connected_lines(plc.address(), "RUN") +
            crlf({c.failure, std::string("  Hint: ") + c.hint, "Read MW10: Level: ok, 1200 cm",
                  "Summary: 1 variables read, 1 failed, 0 not read, N ms in all"}));
}

INSTANTIATE_TEST_SUITE_P(
    Items, ProbeSimulatorFailure,
    ::testing::Values(
        SimulatorCase{"missing_block", "* DB9.DBW0: Gone;;Int",
                      "Read DB9.DBW0: Gone: failed: CPU : Item not available",
                      "the data block does not exist on this controller, or it has optimized "
                      "block access. Switch that off in the block's attributes, then compile and "
                      "download the block again"},
        SimulatorCase{"past_block_end", "* DB5.DBD6: Beyond;;Int",
                      "Read DB5.DBD6: Beyond: failed: CPU : Address out of range",
                      "the range passes the end of the block or area. With optimized access off, "
                      "use the offsets that the block's declaration shows"}),
    [](const ::testing::TestParamInfo<SimulatorCase>& row) { return std::string(row.param.name); });

TEST(ProbeControllerTest, PutGetDeniedOnEveryRead) {
    // Connects, tells the clock and the state, and refuses every read in the S7 header.
    support::Server controller([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        while (c.read_request(request)) {
            support::ReadItem item;
            c.send(support::read_item_of(request, item)
                       ? support::dt(
                             support::header_error_ack(support::reference_of(request), 0x81, 0x04))
                       : support::answer_to(request));
        }
    });
    const RunResult run = probe(controller.address(), {"* MW10: A;;Int", "* DB5.DBW0: B;;Int"});

    EXPECT_EQ(exit_code(run), 1) << run.err;
    const std::string hint =
        "  Hint: the controller does not permit PUT/GET access. On an S7-1200/1500, enable "
        "\"Permit access with PUT/GET communication\" under Protection & Security, then download "
        "the hardware configuration to the controller";
    EXPECT_EQ(mask_report(run.out),
              crlf({"Connection: " + controller.address() + ", port " +
                        std::to_string(controller.port()) +
                        ", rack 0 slot 2, type PG, TSAP local 01.00 remote 01.02: ok in N ms",
                    "PDU length: 480 bytes (asked for 960), parallel jobs: 1 (asked for 8)",
                    "Controller clock: YYYY-MM-DD hh:mm:ss, offset S s from this machine",
                    "CPU state: RUN", "Read DB5.DBW0: B: failed: CPU : Function not available",
                    hint, "Read MW10: A: failed: CPU : Function not available", hint,
                    "Summary: 0 variables read, 2 failed, 0 not read, N ms in all"}));
    EXPECT_EQ(controller.connections(), 1) << "a refusal leaves the connection standing";
}

TEST(ProbeControllerTest, IsoRefusalPointsToRackAndSlot) {
    support::Server controller([](Connection& c) {
        Bytes tpdu;
        if (c.read_tpdu(tpdu)) {
            c.send(support::disconnect_request());
        }
    });
    const RunResult run = probe(controller.address(), {"* MW10: A;;Int"});

    EXPECT_EQ(exit_code(run), 1) << run.err;
    EXPECT_EQ(mask_report(run.out),
              crlf({"Connection: " + controller.address() + ", port " +
                        std::to_string(controller.port()) +
                        ", rack 0 slot 2, type PG, TSAP local 01.00 remote 01.02: failed after N "
                        "ms: ISO : Connection rejected",
                    "  Hint: check rack and slot: S7-300 rack 0 slot 2, S7-1200/1500 rack 0 slot "
                    "1, S7-400 the CPU's slot in the hardware configuration. For a LOGO!, check "
                    "the TSAPs in \"SPS-Local..: \"/\"SPS-Remote.: \" against the LOGO!'s own "
                    "connection settings",
                    "Summary: 0 variables read, 0 failed, 0 not read, N ms in all"}));
}

TEST(ProbeControllerTest, SilenceAfterConnectBreaksEachStepAndConnectsAgain) {
    // Every connection is set up, then no request is ever answered.
    support::Server controller([](Connection& c) {
        if (c.accept_s7()) {
            c.wait_closed();
        }
    });
    const RunResult run = probe(controller.address(), {"* MW10: A;;Int"});

    EXPECT_EQ(exit_code(run), 1) << run.err;
    const std::string hint =
        "  Hint: the controller, or something on the way, accepted the connection but does not "
        "answer";
    const std::string again = "Connection broken: connecting again: ok in N ms";
    EXPECT_EQ(mask_report(run.out),
              crlf({"Connection: " + controller.address() + ", port " +
                        std::to_string(controller.port()) +
                        ", rack 0 slot 2, type PG, TSAP local 01.00 remote 01.02: ok in N ms",
                    "PDU length: 480 bytes (asked for 960), parallel jobs: 1 (asked for 8)",
                    "Controller clock: failed: TCP : Receive timed out", hint, again,
                    "CPU state: failed: TCP : Receive timed out", hint, again,
                    "Read MW10: A: failed: TCP : Receive timed out", hint, again,
                    "Summary: 0 variables read, 1 failed, 0 not read, N ms in all"}));
    EXPECT_EQ(controller.connections(), 4);
}

TEST(ProbeControllerTest, SilentListenerTimesOutTheConnection) {
    SilentListener controller;
    const RunResult run = probe(controller.address(), {"* MW10: A;;Int"});

    EXPECT_EQ(exit_code(run), 1) << run.err;
    EXPECT_NE(mask_report(run.out).find(
                  ": failed after N ms: TCP : Receive timed out\r\n"
                  "  Hint: the controller, or something on the way, accepted the connection but "
                  "does not answer\r\nSummary: 0 variables read"),
              std::string::npos)
        << run.out;
}

TEST(ProbeNothingTest, RefusedTcpPointsToAddressAndPort) {
    RefusingPort nothing;
    const RunResult run = probe(nothing.address(), {"* MW10: A;;Int"});

    EXPECT_EQ(exit_code(run), 1) << run.err;
    const std::string port = nothing.address().substr(nothing.address().find(':') + 1);
    EXPECT_EQ(
        mask_report(run.out),
        crlf({"Connection: " + nothing.address() + ", port " + port +
                  ", rack 0 slot 2, type PG, TSAP local 01.00 remote 01.02: failed after N "
                  "ms: TCP : Connection refused",
              "  Hint: check \"IP-Addr....: \", the route, and that port " + port + " is open",
              "Summary: 0 variables read, 0 failed, 0 not read, N ms in all"}));
}

}  // namespace
}  // namespace pelorin::e2e
