// Qb_ReadList and the parallel jobs of the setup, against a scripted controller that grants a
// chosen number of jobs and counts the requests in flight. Every request of a list must end as
// the matching Cli_ call gives it alone, or with the stated error; never with a wrong value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "quabrel.h"
#include "request_list.hpp"
#include "scripted_server.hpp"
#include "test_files.hpp"

namespace {

using request_list::hex;
using request_list::kGuard;
using request_list::kGuardSize;
using request_list::kUnset;
using request_list::Requests;
using support::Bytes;
using support::Connection;
using support::Server;
using support::Window;

constexpr int kOk = 0;
constexpr int kTcpReceiveTimeout = 109;
constexpr int kTcpConnectionReset = 110;
constexpr int kS7WrongReference = 303;
constexpr int kS7InvalidClock = 309;
constexpr int kCpuAddressOutOfRange = 403;
constexpr int kCpuItemNotAvailable = 406;
constexpr int kCliInvalidHandle = 501;
constexpr int kCliInvalidParameter = 502;
constexpr int kCliNotConnected = 503;
constexpr int kCliTimeLimit = 509;

// Long enough to see a request the client sends beyond its grant, however busy the machine.
constexpr std::chrono::milliseconds kQuiet{150};

// What the controller holds at start in area (db adds to the salt): differs from byte to byte.
Bytes contents(std::uint8_t area, std::uint16_t db, long start, std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(start) + i;
        b[i] = static_cast<std::uint8_t>((at * 7 + area * 13u + db * 29u + (at >> 8)) & 0xFF);
    }
    return b;
}

// A fault the controller answers instead of the good answer, chosen by the request's content,
// so that a list and the single calls meet it alike. Empty: no fault for this request.
using Fault = std::function<Bytes(const Bytes& request)>;

Bytes good_answer(const Bytes& request) {
    std::vector<support::ReadItem> items;
    if (!support::read_items_of(request, items)) {
        return support::answer_to(request);  // clock or status
    }
    std::vector<Bytes> data;
    for (const support::ReadItem& item : items) {
        data.push_back(contents(item.area, item.db, item.start, item.count));
    }
    return support::dt(support::read_items_ack(support::reference_of(request), data));
}

// Grants `jobs`, then hands every gathered window of requests to the policy; records what it
// saw for the test to check.
struct Controller {
    using Policy = std::function<bool(Window&)>;  // false ends the connection

    std::uint16_t jobs = 8;
    Policy policy;

    std::mutex mutex;
    Bytes setup;
    std::vector<Bytes> log;
    std::size_t most = 0;
    std::size_t overruns = 0;
    std::atomic<bool> finished{false};

    void operator()(Connection& c) {
        Bytes asked;
        if (c.accept_s7(480, jobs, &asked)) {
            Window w(c, jobs, kQuiet);
            bool go_on = true;
            while (go_on && w.fill()) {
                go_on = policy(w);
                record(asked, w);
            }
            record(asked, w);
            c.wait_closed();
        }
        finished = true;
    }

    void record(const Bytes& asked, const Window& w) {
        std::lock_guard<std::mutex> lock(mutex);
        setup = asked;
        log = w.log();
        most = w.most();
        overruns = w.overruns();
    }

    // After the client has gone: what the server saw, whole.
    void wait_finished() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!finished && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(finished);
    }
};

// Answers every waiting request, in order or newest first, each with its fault if it has one.
Controller::Policy answer_all(bool reversed, Fault fault = nullptr) {
    return [reversed, fault](Window& w) {
        while (!w.waiting().empty()) {
            const std::size_t i = reversed ? w.waiting().size() - 1 : 0;
            const Bytes& request = w.waiting()[i];
            Bytes frame = fault ? fault(request) : Bytes();
            w.answer(i, frame.empty() ? good_answer(request) : frame);
        }
        return true;
    };
}

// Every kind of request, one area read longer than one PDU (480) carries, and requests the
// single calls refuse unsent.
Requests mixed_list() {
    Requests r;
    r.area(0x84, 1, 0, 16)
        .area(0x84, 4, 100, 1000)  // three pieces of 462, 462 and 76 bytes under a PDU of 480
        .area(0x81, 0, 3, 5)
        .items({{0x84, 3, 0, 7}, {0x83, 0, 10, 4}, {0x82, 0, 2, 1}})
        .clock()
        .area(0x84, 1, 0, 0)  // no bytes: 502
        .area(0x82, 0, 8, 9)
        .status()
        .items(std::vector<std::array<int, 4>>(21, {0x84, 1, 0, 1}))  // 21 items: 507
        .items({{0x84, 1, 0, 400}, {0x84, 1, 0, 400}})                // over the PDU: 508
        .area(0x83, 0, 20, 2)
        .area(0x84, 4, 500, 30);
    return r;
}
constexpr std::size_t kMixedSent = 11;  // requests of mixed_list() on the wire

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// Connects a handle asking for `ask` jobs (0: the default) to the server.
S7Object connect(const Server& server, int ask = 0) {
    S7Object client = Cli_Create();
    if (ask > 0) {
        EXPECT_EQ(Qb_SetJobs(client, ask), kOk);
    }
    EXPECT_EQ(Cli_ConnectTo(client, server.address().c_str(), 0, 2), kOk);
    return client;
}

// ---------------------------------------------------------------------------------------------
// A list gives what the single calls give, whatever the grant, the order of the answers or
// the faults of single requests.

struct SameCase {
    const char* name;
    std::uint16_t grant;
    bool reversed;  // answers newest first
    Fault fault;
};

std::ostream& operator<<(std::ostream& os, const SameCase& c) {
    return os << c.name;
}

class SameAsSingly : public testing::TestWithParam<SameCase> {};

TEST_P(SameAsSingly, ResultsBytesAndWindow) {
    const SameCase& c = GetParam();
    Controller listed;
    listed.jobs = c.grant;
    listed.policy = answer_all(c.reversed, c.fault);
    Controller single;
    single.jobs = 1;
    single.policy = answer_all(false, c.fault);
    Server list_server(std::ref(listed));
    Server single_server(std::ref(single));

    Requests by_list = mixed_list();
    Requests by_call = mixed_list();
    // With one job asked both ways the two connections must be alike byte for byte.
    const int ask = c.grant == 1 ? 1 : 0;
    S7Object a = connect(list_server, ask);
    S7Object b = connect(single_server, ask);
    int requested = 0;
    int granted = 0;
    ASSERT_EQ(Qb_GetJobs(a, &requested, &granted), kOk);
    EXPECT_EQ(granted, c.grant);
    EXPECT_EQ(Qb_ReadList(a, by_list.get(), by_list.count(), 60000), kOk);
    by_call.read_singly(b);
    int connected = 0;
    EXPECT_EQ(Cli_GetConnected(a, &connected), kOk);
    EXPECT_EQ(connected, 1);
    Cli_Destroy(&a);
    Cli_Destroy(&b);
    listed.wait_finished();
    single.wait_finished();

    for (int i = 0; i < by_list.count(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(by_list.outcome(k), by_call.outcome(k)) << "request " << i;
    }
    EXPECT_EQ(listed.overruns, 0u) << "more requests in flight than granted";
    EXPECT_EQ(listed.most, std::min<std::size_t>(c.grant, kMixedSent));
    // Beyond one job the pieces after a failing one may already be on their way.
    if (c.grant == 1) {
        EXPECT_EQ(listed.setup, single.setup);
        EXPECT_EQ(listed.log, single.log) << "one job: the same requests as the single calls";
    }
}

// Reads of DB 4 from byte 400 to 699 refused by the controller as out of range (the middle piece
// of the long read among them), merker reads as not available.
bool out_of_range(const support::ReadItem& item) {
    return item.db == 4 && item.start >= 400 && item.start < 700;
}

Bytes refuse_some_items(const Bytes& request) {
    std::vector<support::ReadItem> items;
    if (!support::read_items_of(request, items)) {
        return {};
    }
    bool refuse = false;
    for (const support::ReadItem& item : items) {
        refuse = refuse || out_of_range(item) || item.area == 0x83;
    }
    if (!refuse) {
        return {};
    }
    // Acknowledge with data: per item a refused header (0x05 out of range for DB 4, 0x0A not
    // available for merkers) or the good data.
    Bytes data;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const support::ReadItem& item = items[i];
        if (out_of_range(item) || item.area == 0x83) {
            data.insert(data.end(), {static_cast<std::uint8_t>(out_of_range(item) ? 0x05 : 0x0A),
                                     0x00, 0x00, 0x00});
            continue;
        }
        const Bytes bytes = contents(item.area, item.db, item.start, item.count);
        data.insert(data.end(), {0xFF, 0x04, static_cast<std::uint8_t>((bytes.size() * 8) >> 8),
                                 static_cast<std::uint8_t>(bytes.size() * 8)});
        data.insert(data.end(), bytes.begin(), bytes.end());
        if (bytes.size() % 2 == 1 && i + 1 < items.size()) {
            data.push_back(0x00);
        }
    }
    const std::uint16_t ref = support::reference_of(request);
    Bytes pdu = {0x32,
                 0x03,
                 0x00,
                 0x00,
                 static_cast<std::uint8_t>(ref >> 8),
                 static_cast<std::uint8_t>(ref),
                 0x00,
                 0x02,  // parameter length 2
                 static_cast<std::uint8_t>(data.size() >> 8),
                 static_cast<std::uint8_t>(data.size()),
                 0x00,
                 0x00,  // no error
                 0x04,
                 static_cast<std::uint8_t>(items.size())};  // read var, item count
    const std::size_t head = pdu.size();
    pdu.resize(head + data.size());
    std::copy(data.begin(), data.end(), pdu.begin() + static_cast<std::ptrdiff_t>(head));
    return support::dt(pdu);
}

// A clock answer whose stamp says month 13: the clock request fails, the connection stays.
Bytes bad_clock(const Bytes& request) {
    std::vector<support::ReadItem> items;
    if (support::read_items_of(request, items) || support::is_status_request(request)) {
        return {};
    }
    return support::dt(
        support::clock_ack(support::reference_of(request),
                           {0x00, 0x20, 0x21, 0x13, 0x31, 0x23, 0x59, 0x59, 0x00, 0x05}));
}

INSTANTIATE_TEST_SUITE_P(
    Controller, SameAsSingly,
    testing::Values(SameCase{"Grant1", 1, false, nullptr}, SameCase{"Grant2", 2, false, nullptr},
                    SameCase{"Grant8", 8, false, nullptr},
                    SameCase{"AnswersOutOfOrder", 8, true, nullptr},
                    SameCase{"OneJobOutOfOrder", 1, true, nullptr},
                    SameCase{"FailingItemsAmongMany", 8, true, refuse_some_items},
                    SameCase{"FailedClockBesideReads", 8, true, bad_clock}),
    case_name<SameCase>);

TEST(SameAsSingly, FaultsReachTheirRequests) {
    // The faults above must show in the results, or the comparison proves nothing.
    Controller faulty;
    faulty.policy = answer_all(true, [](const Bytes& r) {
        const Bytes item = refuse_some_items(r);
        return item.empty() ? bad_clock(r) : item;
    });
    Server server(std::ref(faulty));
    Requests list = mixed_list();
    S7Object a = connect(server);
    EXPECT_EQ(Qb_ReadList(a, list.get(), list.count(), 60000), kOk);
    Cli_Destroy(&a);
    EXPECT_EQ(list.result(4), kS7InvalidClock);
    EXPECT_EQ(list.result(10), kCpuItemNotAvailable);
    EXPECT_EQ(list.result(11), kCpuAddressOutOfRange);
    EXPECT_EQ(list.result(3), kOk);  // a refused item is the item's, not the request's
    EXPECT_NE(list.outcome(3).find("item " + std::to_string(kCpuItemNotAvailable)),
              std::string::npos);
    EXPECT_TRUE(list.untouched(4));
    EXPECT_TRUE(list.untouched(10));
    EXPECT_TRUE(list.untouched(11));
    EXPECT_EQ(list.result(0), kOk);
    // The long read stops at its refused middle piece: the first piece's bytes only.
    EXPECT_EQ(list.result(1), kCpuAddressOutOfRange);
    EXPECT_EQ(list.outcome(1), "result 403 bytes " + hex(contents(0x84, 4, 100, 462)) +
                                   hex(Bytes(1000 - 462 + kGuardSize, kGuard)));
}

// ---------------------------------------------------------------------------------------------
// A broken stream: every request in flight and every one not yet sent fails with what broke it.

struct BreakCase {
    const char* name;
    std::uint16_t grant;
    int reads;
    // Gets a fresh copy for every test run.
    std::function<Controller::Policy()> policy;
    std::vector<int> results;
};

std::ostream& operator<<(std::ostream& os, const BreakCase& c) {
    return os << c.name;
}

class Broken : public testing::TestWithParam<BreakCase> {};

TEST_P(Broken, EachRequestGetsItsAnswerOrWhatBrokeTheStream) {
    const BreakCase& c = GetParam();
    Controller controller;
    controller.jobs = c.grant;
    controller.policy = c.policy();
    Server server(std::ref(controller));
    Requests list;
    for (int i = 0; i < c.reads; ++i) {
        list.area(0x84, 1, i * 10, 6);
    }
    S7Object client = connect(server);
    ASSERT_EQ(Qb_ReadList(client, list.get(), list.count(), 60000), kOk);

    int broke = kOk;
    for (int i = 0; i < c.reads; ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(list.result(k), c.results[k]) << "request " << i;
        if (c.results[k] == kOk) {
            EXPECT_EQ(list.outcome(k), "result 0 bytes " + hex(contents(0x84, 1, i * 10, 6)) +
                                           hex(Bytes(kGuardSize, kGuard)));
        } else {
            broke = c.results[k];
            EXPECT_TRUE(list.untouched(k)) << "request " << i;
        }
    }
    int connected = -1;
    EXPECT_EQ(Cli_GetConnected(client, &connected), kOk);
    EXPECT_EQ(connected, 0);
    Bytes buffer(6);
    EXPECT_EQ(Cli_DBRead(client, 1, 0, 6, buffer.data()), broke);
    Cli_Destroy(&client);
    controller.wait_finished();
    EXPECT_EQ(controller.overruns, 0u) << "more requests in flight than granted";
}

// Answers waiting()[i] well.
void answer_good(Window& w, std::size_t i) {
    const Bytes request = w.waiting()[i];
    w.answer(i, good_answer(request));
}

// A good answer with the reference changed.
Bytes stranger(const Bytes& request, std::uint16_t reference) {
    Bytes frame = good_answer(request);
    frame[7 + 4] = static_cast<std::uint8_t>(reference >> 8);  // TPKT, DT, S7 header offset 4
    frame[7 + 5] = static_cast<std::uint8_t>(reference);
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Controller, Broken,
    testing::Values(BreakCase{"UnknownReference",
                              4,
                              6,
                              [] {
                                  return [](Window& w) {
                                      answer_good(w, 1);
                                      w.connection().send(stranger(w.waiting()[0], 0x7777));
                                      return false;
                                  };
                              },
                              {kS7WrongReference, kOk, kS7WrongReference, kS7WrongReference,
                               kS7WrongReference, kS7WrongReference}},
                    BreakCase{"DuplicateAnswer",
                              4,
                              6,
                              [] {
                                  return [](Window& w) {
                                      const Bytes first = good_answer(w.waiting()[0]);
                                      w.answer(0, first);
                                      w.connection().send(first);
                                      return false;
                                  };
                              },
                              {kOk, kS7WrongReference, kS7WrongReference, kS7WrongReference,
                               kS7WrongReference, kS7WrongReference}},
                    BreakCase{"ResetWithFiveInFlight", 5, 8,
                              [] {
                                  return [](Window& w) {
                                      w.connection().reset();
                                      return false;
                                  };
                              },
                              std::vector<int>(8, kTcpConnectionReset)},
                    BreakCase{"TrickledPastItsDeadline",
                              4,
                              6,
                              [] {
                                  // First round: the three newer answers at once. Second round (the
                                  // two requests sent meanwhile wait too): the oldest answer over 4
                                  // s.
                                  auto round = std::make_shared<int>(0);
                                  return [round](Window& w) {
                                      if ((*round)++ == 0) {
                                          for (int i = 0; i < 3; ++i) {
                                              answer_good(w, 1);
                                          }
                                          return true;
                                      }
                                      w.connection().send_spread(
                                          support::split(good_answer(w.waiting()[0]), 6),
                                          std::chrono::milliseconds(800));
                                      return false;
                                  };
                              },
                              {kTcpReceiveTimeout, kOk, kOk, kOk, kTcpReceiveTimeout,
                               kTcpReceiveTimeout}}),
    case_name<BreakCase>);

// ---------------------------------------------------------------------------------------------
// The jobs asked for and granted, the time limit, and the arguments.

TEST(Jobs, SetupAsksForTheCapAndKeepsTheSmallerGrant) {
    struct Row {
        int ask;  // 0: the default
        std::uint16_t grant;
        int granted;
    };
    for (const Row& row : {Row{0, 3, 3}, Row{0, 8, 8}, Row{2, 8, 2}, Row{1, 1, 1}, Row{8, 0, 1}}) {
        Controller controller;
        controller.jobs = row.grant;
        controller.policy = answer_all(false);
        Server server(std::ref(controller));
        S7Object client = Cli_Create();
        int requested = 0;
        int granted = -1;
        if (row.ask > 0) {
            EXPECT_EQ(Qb_SetJobs(client, row.ask), kOk);
        }
        EXPECT_EQ(Qb_GetJobs(client, &requested, &granted), kOk);
        EXPECT_EQ(granted, 0) << "not connected";
        const int asked = row.ask > 0 ? row.ask : 8;
        EXPECT_EQ(requested, asked);
        ASSERT_EQ(Cli_ConnectTo(client, server.address().c_str(), 0, 2), kOk);
        EXPECT_EQ(Qb_GetJobs(client, &requested, &granted), kOk);
        EXPECT_EQ(granted, row.granted) << "asked " << asked << ", granted " << row.grant;
        Cli_Destroy(&client);
        controller.wait_finished();
        // Setup parameter: function, reserved, max AmQ calling, max AmQ called, PDU length.
        const Bytes parameter(controller.setup.begin() + 10, controller.setup.end());
        EXPECT_EQ(parameter, (Bytes{0xF0, 0x00, 0x00, static_cast<std::uint8_t>(asked), 0x00,
                                    static_cast<std::uint8_t>(asked), 0x03, 0xC0}));
    }
}

TEST(Jobs, CapOutsideOneToEightIsRefused) {
    S7Object client = Cli_Create();
    for (int jobs : {0, -1, 9, 1000}) {
        EXPECT_EQ(Qb_SetJobs(client, jobs), kCliInvalidParameter) << jobs;
    }
    int requested = 0;
    int granted = 0;
    EXPECT_EQ(Qb_GetJobs(client, &requested, &granted), kOk);
    EXPECT_EQ(requested, 8);
    EXPECT_EQ(Qb_GetJobs(client, nullptr, &granted), kCliInvalidParameter);
    Cli_Destroy(&client);
    EXPECT_EQ(Qb_SetJobs(0, 4), kCliInvalidHandle);
    EXPECT_EQ(Qb_GetJobs(0, &requested, &granted), kCliInvalidHandle);
}

TEST(ReadList, ArgumentsAndAClosedConnection) {
    Requests list;
    list.area(0x84, 1, 0, 4).clock().area(0x85, 1, 0, 4);  // no area 0x85
    EXPECT_EQ(Qb_ReadList(0, list.get(), list.count(), 60000), kCliInvalidHandle);
    S7Object client = Cli_Create();
    EXPECT_EQ(Qb_ReadList(client, nullptr, 1, 60000), kCliInvalidParameter);
    EXPECT_EQ(Qb_ReadList(client, list.get(), 0, 60000), kCliInvalidParameter);
    EXPECT_EQ(list.result(0), kUnset);
    TQbRequest unknown{7, kUnset, 0, 0, 0, 0, nullptr};
    EXPECT_EQ(Qb_ReadList(client, &unknown, 1, 60000), kOk);
    EXPECT_EQ(unknown.Result, kCliInvalidParameter);
    EXPECT_EQ(Qb_ReadList(client, list.get(), list.count(), 60000), kOk);
    EXPECT_EQ(list.result(0), kCliNotConnected);
    EXPECT_EQ(list.result(1), kCliNotConnected);
    EXPECT_EQ(list.result(2), kCliInvalidParameter);
    Cli_Destroy(&client);
}

TEST(ReadList, NothingLeavesWithLessThanOneAnswersTimeLeft) {
    Controller controller;
    controller.jobs = 1;
    // Each answer a while after its request, so that the time left runs down.
    controller.policy = [](Window& w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return answer_all(false)(w);
    };
    Server server(std::ref(controller));
    S7Object client = connect(server);

    Requests none;
    none.area(0x84, 1, 0, 4).clock().area(0x84, 1, 0, 0);
    EXPECT_EQ(Qb_ReadList(client, none.get(), none.count(), 2999), kOk);
    EXPECT_EQ(none.result(0), kCliTimeLimit);
    EXPECT_EQ(none.result(1), kCliTimeLimit);
    EXPECT_EQ(none.result(2), kCliInvalidParameter);  // its own fault comes first
    EXPECT_TRUE(none.untouched(0));
    EXPECT_TRUE(none.untouched(1));

    // 3.9 s: a few leave, 300 ms apart; the rest do not.
    Requests some;
    for (int i = 0; i < 12; ++i) {
        some.area(0x84, 1, i, 4);
    }
    EXPECT_EQ(Qb_ReadList(client, some.get(), some.count(), 3900), kOk);
    int sent = 0;
    while (sent < some.count() && some.result(static_cast<std::size_t>(sent)) == kOk) {
        ++sent;
    }
    EXPECT_GE(sent, 1);
    EXPECT_LT(sent, some.count());
    for (int i = sent; i < some.count(); ++i) {
        EXPECT_EQ(some.result(static_cast<std::size_t>(i)), kCliTimeLimit) << "request " << i;
        EXPECT_TRUE(some.untouched(static_cast<std::size_t>(i)));
    }
    int connected = 0;
    EXPECT_EQ(Cli_GetConnected(client, &connected), kOk);
    EXPECT_EQ(connected, 1) << "509 leaves the connection standing";
    Cli_Destroy(&client);
    controller.wait_finished();
    EXPECT_EQ(controller.log.size(), static_cast<std::size_t>(sent));
}

// ---------------------------------------------------------------------------------------------
// Wireshark's s7comm dissector takes every frame of a list with eight in flight (dumpcap on the
// loopback interface, as root; tshark from scripts/install-deps.sh).

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Wire, WiresharkDecodesEveryFrameOfAList) {
    Controller controller;
    controller.policy = answer_all(true);
    Server server(std::ref(controller));
    const std::string port = std::to_string(server.port());
    const support::TempDir dir;
    const std::string capture = dir.path() + "/list.pcapng";

    support::Command dump;
    dump.argv = {"dumpcap", "-q", "-i", "lo", "-f", "tcp port " + port, "-w", capture};
    dump.pipe_stderr = true;  // its counts, read by nobody
    std::unique_ptr<support::Process> dumpcap;
    try {
        dumpcap = std::make_unique<support::Process>(dump);
    } catch (const std::exception& e) {
        FAIL() << e.what() << ": install tshark (scripts/install-deps.sh)";
    }
    // dumpcap writes the file's head once it captures.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (support::read_file(capture).size() < 32 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(support::read_file(capture).size(), 32u) << "dumpcap does not capture";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Requests list = mixed_list();
    S7Object client = connect(server);
    ASSERT_EQ(Qb_ReadList(client, list.get(), list.count(), 60000), kOk);
    Cli_Destroy(&client);
    controller.wait_finished();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dumpcap->stop(std::chrono::milliseconds(0));

    const auto tshark = [&](std::vector<std::string> args) {
        support::Command command;
        command.argv = {"tshark", "-r", capture, "-d", "tcp.port==" + port + ",tpkt"};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        const support::RunResult r = support::run(command, std::chrono::seconds(60));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(tshark({"-Y", "_ws.malformed || _ws.expert.severity >= \"error\""}), "")
        << "frames Wireshark finds malformed";
    // Every TPKT carrying data is an S7 PDU: setup, the requests and their answers.
    EXPECT_EQ(tshark({"-Y", "cotp.type == 0x0f && !s7comm"}), "");
    std::map<std::string, int> pdus;  // by ROSCTR
    for (const std::string& line :
         lines_of(tshark({"-Y", "s7comm", "-T", "fields", "-e", "s7comm.header.rosctr", "-E",
                          "occurrence=a", "-E", "aggregator=,"}))) {
        std::istringstream values(line);
        for (std::string rosctr; std::getline(values, rosctr, ',');) {
            ++pdus[rosctr];
        }
    }
    // Jobs: the setup and nine reads (eight area pieces, one multi-item read); as many
    // acknowledges with data; user data: the clock and status queries and their answers.
    const std::map<std::string, int> expected = {{"1", 10}, {"3", 10}, {"7", 4}};
    EXPECT_EQ(pdus, expected);
}

}  // namespace
