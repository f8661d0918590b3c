// libQuabrel through its exported functions, against scripted servers that misbehave on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "item_records.hpp"
#include "quabrel.h"
#include "scripted_server.hpp"

namespace {

using support::Bytes;
using support::Connection;
using support::Server;
using Seconds = std::chrono::duration<double>;
// Calls that fail "at once", without traffic, end well within one 3 s timeout, however busy the
// machine; a timeout's own upper bounds are twice it.
constexpr double kAtOnce = 1.5;

// Result codes of the library (docs/quabrel.md lists them all).
constexpr int kOk = 0;
// The hundreds digit names the layer and matches the prefix of the error text: 1 TCP, 2 ISO, 3 S7,
// 4 CPU and 5 CLI. Tests compare both, so a code moved to another layer needs its text checked
// too.
constexpr int kTcpInvalidAddress = 101;
constexpr int kTcpConnectionRefused = 103;
constexpr int kTcpConnectTimeout = 104;
constexpr int kTcpReceiveTimeout = 109;
constexpr int kTcpConnectionReset = 110;
constexpr int kTcpConnectionClosed = 111;
constexpr int kIsoConnectRejected = 201;
constexpr int kIsoTpktLength = 203;
constexpr int kIsoInvalidTpdu = 204;
constexpr int kIsoDisconnected = 206;
constexpr int kS7InvalidPdu = 301;
constexpr int kS7WrongReference = 303;
constexpr int kS7InvalidLength = 304;
constexpr int kS7WrongFunction = 305;
constexpr int kS7WrongItemCount = 306;
constexpr int kS7WrongDataLength = 307;
constexpr int kCpuItemNotAvailable = 406;
constexpr int kCpuAccessError = 415;
constexpr int kCliInvalidHandle = 501;
constexpr int kCliInvalidParameter = 502;
constexpr int kCliNotConnected = 503;
constexpr int kCliTooManyItems = 507;
constexpr int kCliSizeOverPdu = 508;
constexpr int kS7InvalidTransportSize = 308;
constexpr int kCpuAddressOutOfRange = 403;
constexpr int kCpuFunctionNotAvailable = 416;

std::string text_of(int code) {
    char text[128];
    // The filling leaves no stray zero byte in the buffer, so the string returned below ends where
    // the library put its terminator.
    std::memset(text, 'x', sizeof text);
    // Success has no text either, so text_of(0) gives the bracketed form. That keeps failure
    // messages readable when a call unexpectedly returns kOk.
    if (Cli_ErrorText(code, text, sizeof text) != 0) {
        return "(no text for " + std::to_string(code) + ")";
    }
    return text;
}

// One client handle, destroyed on every way out of a test.
class Handle {
  public:
    Handle() : handle_(Cli_Create()) {}
    // Cli_Destroy takes the address because it also clears the handle to 0.
    ~Handle() { Cli_Destroy(&handle_); }
    // A copy would hold the same handle and destroy it a second time, so copying is ruled out.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    S7Object get() const { return handle_; }

    int connected() const {
        // Starting at -1 keeps a flag that was never written apart from both real answers, 0 and
        // 1.
        int flag = -1;
        EXPECT_EQ(Cli_GetConnected(handle_, &flag), kOk);
        return flag;
    }

  private:
    S7Object handle_;
};

// The bytes depend on position and salt, and the salt is the area code, so data from a wrong area
// or offset does not match. i * 7 alone would repeat after 256 bytes; adding i >> 8 shifts each
// further block by one, which matters for the 1000-byte read. The first byte for 0x84 is 132 * 13
// = 1716, cut to 0xB4.
Bytes pattern(std::size_t size, unsigned salt) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>((i * 7 + std::size_t{salt} * 13 + (i >> 8)) & 0xFF);
    }
    return b;
}

// What the pattern controller holds at start in area.
Bytes pattern_at(std::uint8_t area, int start, int amount) {
    // The pattern counts from address 0, so it is built up to the end of the range and the first
    // start bytes are dropped: start 5 and amount 10 make 15 bytes and keep the last 10.
    const Bytes all = pattern(static_cast<std::size_t>(start + amount), area);
    return Bytes(all.begin() + start, all.end());
}

// The answer a well-behaved controller gives to a read of one item or several: pattern bytes
// from each asked start.
Bytes good_answer(const Bytes& request) {
    std::vector<support::ReadItem> items;
    // EXPECT is used since ASSERT cannot stand in a function that returns a value. A request that
    // is not a read is thus reported as a failure of the test.
    EXPECT_TRUE(support::read_items_of(request, items));
    std::vector<Bytes> data;
    for (const support::ReadItem& item : items) {
        // Area, start and count decide the data. The block number has no influence on it, so tests
        // that care about the block look at the logged request instead.
        data.push_back(pattern_at(item.area, static_cast<int>(item.start), item.count));
    }
    // The answer carries the reference of its request. The client refuses a different one with
    // kS7WrongReference.
    return support::read_items_ack(support::reference_of(request), data);
}

// Serves reads until the client goes; each request is logged before it is answered.
struct GoodController {
    // Set this before the server starts, because its thread reads it when a client connects.
    std::uint16_t pdu = 480;
    // Guards reads and requests, which the server thread writes while the test thread looks at
    // them.
    std::mutex mutex;
    std::vector<support::ReadItem> reads;  // the items of every request, in order
    int requests = 0;

    void operator()(Connection& c) {
        if (!c.accept_s7(pdu)) {
            return;
        }
        Bytes request;
        // The loop ends when no further request comes, which is how a disconnect by the client
        // lets the server function return.
        while (c.read_request(request)) {
            std::vector<support::ReadItem> items;
            if (support::read_items_of(request, items)) {
                // Logging comes before the send, so a test that has its answer also finds the
                // request in the log. The lock ends with the if block and is not held while
                // sending.
                std::lock_guard<std::mutex> lock(mutex);
                reads.insert(reads.end(), items.begin(), items.end());
                ++requests;
            }
            c.send(support::dt(good_answer(request)));
        }
    }

    std::vector<support::ReadItem> log() {
        // The log is copied under the lock, so the caller can walk through it while the server
        // goes on adding.
        std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }

    int request_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
};

// ---------------------------------------------------------------------------------------------
// Misbehaviour table: the server is well-behaved up to the phase, then does what the row says.

// The request the server deals with: connection request, setup, then one read, clock query or
// status query.
enum class Phase { kConnectRequest, kSetup, kRead, kClock, kStatus };

// What the server does with the request of the phase instead of answering it properly.
using Act = std::function<void(Connection&, const Bytes& request)>;

// One row of the table: in which phase the server stops behaving, what it does then, and the code
// and text the failing client call has to give.
struct Misbehaviour {
    const char* name;
    Phase phase;
    Act act;
    int code;
    const char* text;
};

void serve_until(Connection& c, Phase phase, const Act& act) {
    Bytes request;
    // The connection request is a bare TPDU without S7 content, so it is read with read_tpdu. The
    // later phases use read_request.
    if (phase == Phase::kConnectRequest) {
        if (c.read_tpdu(request)) {
            act(c, request);
        }
        return;
    }
    // Whenever the client has gone before the phase is reached, the function just returns and the
    // act is not run.
    if (!c.read_tpdu(request)) {
        return;
    }
    c.send(support::connect_confirm());
    if (!c.read_request(request)) {
        return;
    }
    // The setup request is handed over unanswered, so a row of this phase makes Cli_ConnectTo
    // itself fail.
    if (phase == Phase::kSetup) {
        act(c, request);
        return;
    }
    // From here the client counts as connected, with a PDU of 480 bytes.
    c.send(support::dt(support::setup_ack(support::reference_of(request), 480)));
    // Read, clock and status share this end: the act gets whatever request comes next. Which one
    // that is depends on the call the test makes, not on the phase passed in.
    if (c.read_request(request)) {
        act(c, request);
    }
}

// gtest prints parameters through this operator, so a failing row shows its name and not the bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const Misbehaviour& m) {
    return os << m.name;
}

class Misbehaving : public testing::TestWithParam<Misbehaviour> {};

TEST_P(Misbehaving, FailsWithItsCodeAndDropsTheConnection) {
    const Misbehaviour& m = GetParam();
    // The row is captured by reference, which works because gtest keeps the parameter for as long
    // as the test runs.
    Server server([&m](Connection& c) {
        serve_until(c, m.phase, m.act);
        // Without this wait the server side would end after the act, and the silent rows would see
        // a closed connection where a timeout is expected.
        c.wait_closed();
    });
    Handle client;
    Bytes buffer(4, 0);
    const auto start = std::chrono::steady_clock::now();
    int code = Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2);
    // Rows of the first two phases have to fail in the connect, so the read is made for the read
    // phase alone and needs a good connect before it.
    if (m.phase == Phase::kRead) {
        ASSERT_EQ(code, kOk) << text_of(code);
        code = Cli_DBRead(client.get(), 1, 0, 4, buffer.data());
    }
    const Seconds took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, m.code) << text_of(code);
    EXPECT_EQ(text_of(code), m.text);
    EXPECT_EQ(client.connected(), 0);
    if (m.code == kTcpReceiveTimeout) {
        // The client's timeout is 3 s. The lower limit leaves a little room for clock differences,
        // the upper one is twice the timeout for a busy machine.
        EXPECT_GT(took.count(), 2.9);
        EXPECT_LT(took.count(), 6.0);
    }

    // Nothing more goes to the wire until a new connect: the next call fails at once, with what
    // broke the connection (a connect that failed leaves none to break).
    const int later = m.phase == Phase::kRead ? m.code : kCliNotConnected;
    const auto again = std::chrono::steady_clock::now();
    // After a failed read this repeats the cause, for example 110 after a reset. After a failed
    // connect it is 503, not connected.
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), later);
    S7ClockRecord clock{};
    EXPECT_EQ(Cli_GetPlcDateTime(client.get(), &clock), later);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - again).count(), kAtOnce);
    // Still one connection: the calls above did not quietly connect again.
    EXPECT_EQ(server.connections(), 1);
}

// The good answer in its TPKT and data TPDU.
Bytes good_frame(const Bytes& request) {
    return support::dt(good_answer(request));
}

// The bytes are taken by value, so the caller's answer stays as it was. The position is not
// checked and must lie inside the data.
Bytes with_byte(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Server, Misbehaving,
    testing::Values(
        Misbehaviour{"SilentAfterAccept", Phase::kConnectRequest, [](Connection&, const Bytes&) {},
                     kTcpReceiveTimeout, "TCP : Receive timed out"},
        Misbehaviour{"SilentOnRead", Phase::kRead, [](Connection&, const Bytes&) {},
                     kTcpReceiveTimeout, "TCP : Receive timed out"},
        Misbehaviour{"DisconnectInsteadOfConfirm", Phase::kConnectRequest,
                     [](Connection& c, const Bytes&) { c.send(support::disconnect_request()); },
                     kIsoConnectRejected, "ISO : Connection rejected"},
        Misbehaviour{"SetupGrantsPduZero", Phase::kSetup,
                     [](Connection& c, const Bytes& r) {
                         // A confirmed setup with length 0 leaves no room for any request, so the
                         // client must refuse it although the answer is otherwise well formed.
                         c.send(support::dt(support::setup_ack(support::reference_of(r), 0)));
                     },
                     kS7InvalidPdu, "S7 : Invalid PDU length negotiated"},
        Misbehaviour{"ResetMidAnswer", Phase::kRead,
                     [](Connection& c, const Bytes& r) {
                         const Bytes frame = good_frame(r);
                         // Twelve bytes are the 4 of the TPKT header, the 3 of the data TPDU
                         // header and the first 5 of the S7 PDU. The client is therefore in the
                         // middle of an answer when the reset comes.
                         c.send(Bytes(frame.begin(), frame.begin() + 12));
                         c.reset();
                     },
                     kTcpConnectionReset, "TCP : Connection reset by peer"},
        Misbehaviour{"ClosedMidAnswer", Phase::kRead,
                     [](Connection& c, const Bytes& r) {
                         const Bytes frame = good_frame(r);
                         // The TPKT header still announces the full length, so the client waits
                         // for two more bytes and meets the close. Compare the next row, where the
                         // frame is whole and the PDU inside it is short.
                         c.send(Bytes(frame.begin(), frame.end() - 2));
                         c.close();
                     },
                     kTcpConnectionClosed, "TCP : Connection closed by peer"},
        Misbehaviour{"TruncatedS7Answer", Phase::kRead,
                     [](Connection& c, const Bytes& r) {
                         // A consistent TPKT around an S7 answer that stops inside its data.
                         const Bytes pdu = good_answer(r);
                         // The cut is made before the framing, so the TPKT length is right and
                         // just the lengths in the S7 header do not fit what follows.
                         c.send(support::dt(Bytes(pdu.begin(), pdu.end() - 2)));
                     },
                     kS7InvalidLength, "S7 : Invalid parameter or data length"},
        Misbehaviour{"TpktLengthBeyondAnyPdu", Phase::kRead,
                     [](Connection& c, const Bytes&) {
                         // The length field says 0xFFFF = 65535 while seven bytes are sent. The
                         // client has to reject the length itself; waiting for the rest would end
                         // in a receive timeout instead.
                         c.send({0x03, 0x00, 0xFF, 0xFF, 0x02, 0xF0, 0x80});
                     },
                     kIsoTpktLength, "ISO : Invalid TPKT length"},
        Misbehaviour{"WrongPduReference", Phase::kRead,
                     [](Connection& c, const Bytes& r) {
                         Bytes pdu = good_answer(r);
                         // Bytes 4 and 5 hold the reference, high byte first. The cast lets 0xFF
                         // wrap to 0, so the result differs from the request's in any case.
                         pdu[5] = static_cast<std::uint8_t>(pdu[5] + 1);
                         c.send(support::dt(pdu));
                     },
                     kS7WrongReference, "S7 : Wrong PDU reference"},
        Misbehaviour{"WrongItemCount", Phase::kRead,
                     [](Connection& c, const Bytes& r) {
                         // The header of an answer has 12 bytes, then come the function code at 12
                         // and the item count at 13.
                         c.send(support::dt(with_byte(good_answer(r), 13, 2)));  // 2 items
                     },
                     kS7WrongItemCount, "S7 : Wrong item count"},
        Misbehaviour{"ItemLengthDisagrees", Phase::kRead,
                     [](Connection& c, const Bytes& r) {
                         // The four asked bytes come, but the item says 3 (24 bits) of them.
                         c.send(support::dt(with_byte(good_answer(r), 17, 24)));
                     },
                     kS7WrongDataLength, "S7 : Wrong data length"},
        Misbehaviour{
            "FewerBytesThanAsked", Phase::kRead,
            [](Connection& c, const Bytes& r) {
                // This answer agrees with itself: its lengths say three bytes and three come. The
                // mistake shows only against the four bytes that were asked for.
                c.send(support::dt(support::read_ack(support::reference_of(r), {1, 2, 3})));
            },
            kS7WrongDataLength, "S7 : Wrong data length"},
        Misbehaviour{"DisconnectInsteadOfAnswer", Phase::kRead,
                     [](Connection& c, const Bytes&) { c.send(support::disconnect_request()); },
                     kIsoDisconnected, "ISO : Disconnected by peer"},
        Misbehaviour{"GarbageAnswer", Phase::kRead,
                     [](Connection& c, const Bytes&) {
                         // The TPKT header is valid, with length 0x0A for the ten bytes sent, so
                         // the client gets as far as the TPDU header and fails there.
                         c.send({0x03, 0x00, 0x00, 0x0A, 0x47, 0x45, 0x54, 0x20, 0x2F, 0x0A});
                     },
                     kIsoInvalidTpdu, "ISO : Invalid TPDU"}),
    [](const testing::TestParamInfo<Misbehaviour>& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// Answers that arrive in odd shapes but are right.

TEST(OddDelivery, AnswerOneByteAtATimeIsRead) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        if (c.read_request(request)) {
            // The client must collect the TPKT header, the TPDU header and the data from many
            // short receives, without taking a short one for the end.
            c.send_bytewise(good_frame(request));
        }
        // The server keeps its side open until the client leaves, so the connected check at the
        // end of the test sees a live connection.
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    Bytes buffer(10, 0);
    ASSERT_EQ(Cli_MBRead(client.get(), 5, 10, buffer.data()), kOk);
    // Merkers 5 to 14 are the last ten of fifteen pattern bytes for area 0x83.
    const Bytes all = pattern(15, 0x83);
    EXPECT_EQ(buffer, Bytes(all.begin() + 5, all.end()));
    EXPECT_EQ(client.connected(), 1);
}

TEST(OddDelivery, AnswerInSeveralTpdusIsJoined) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        if (c.read_request(request)) {
            const Bytes pdu = good_answer(request);
            // Three TPDUs in one TCP segment, cut inside the header and inside the data.
            Bytes stream = support::dt(Bytes(pdu.begin(), pdu.begin() + 5), false);
            // The flag passed to dt marks the last TPDU: false for the first two, true for the
            // third. The client has to go on joining until that mark. The data begins at offset 18
            // of the PDU, so the cut at 20 falls two bytes into it.
            const Bytes second = support::dt(Bytes(pdu.begin() + 5, pdu.begin() + 20), false);
            const Bytes third = support::dt(Bytes(pdu.begin() + 20, pdu.end()), true);
            stream.insert(stream.end(), second.begin(), second.end());
            stream.insert(stream.end(), third.begin(), third.end());
            // Sending the three frames at once means that one receive may hold more than one TPDU,
            // so what is left over from the first must not be lost.
            c.send(stream);
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    Bytes buffer(16, 0);
    ASSERT_EQ(Cli_EBRead(client.get(), 0, 16, buffer.data()), kOk);
    EXPECT_EQ(buffer, pattern(16, 0x81));
}

// ---------------------------------------------------------------------------------------------
// Right answers sent in pieces: the whole answer is due within 3 s of its request, however short
// the gaps between its pieces.

enum class Pace { kWithinDeadline, kPastDeadline };

// When the last piece goes out, counted from the request.
Seconds spread_of(Pace pace) {
    // Both values are spread over several pieces, so each gap stays below 3 s. At 3.6 s a timeout
    // that started afresh with each receive would not fire, while a deadline for the whole answer
    // does.
    return Seconds(pace == Pace::kWithinDeadline ? 1.2 : 3.6);
}

// The clock is sent as decimal digits in hex, so 0x20 0x24 0x02 0x29 reads as 2024, February, 29.
const Bytes kStamp = {0x00, 0x20, 0x24, 0x02, 0x29, 0x13, 0x45, 0x07, 0x12, 0x35};
// The record counts as struct tm does: month 1 is February, year 124 is 2024 - 1900, weekday 4 is
// Thursday from Sunday = 0, and day of the year 59 is 31 + 28 counted from 0.
const S7ClockRecord kStampRecord{7, 45, 13, 29, 1, 124, 4, 59, 0};  // Thu 29 Feb 2024 13:45:07

// The right answer to the phase's request, cut where the client starts a new receive: after the
// TPKT header, and between data TPDUs of four bytes of S7 PDU each.
std::vector<Bytes> answer_pieces(Phase phase, const Bytes& request) {
    // The S7 answers need the reference. The connect confirmation is no S7 PDU and goes out
    // without it.
    const std::uint16_t ref = support::reference_of(request);
    switch (phase) {
        case Phase::kConnectRequest: {
            // The confirmation is a single TPDU, so the one place to cut it is behind the four
            // bytes of its TPKT header. That makes two pieces.
            const Bytes cc = support::connect_confirm();
            return {Bytes(cc.begin(), cc.begin() + 4), Bytes(cc.begin() + 4, cc.end())};
        }
        case Phase::kSetup:
            return support::dt_pieces(support::setup_ack(ref, 480), 4);
        case Phase::kRead:
            // The answer to a four-byte read has 12 + 2 + 4 + 4 = 22 bytes, which makes six pieces
            // of up to four bytes. Spread over 3.6 s they leave gaps of 0.6 s.
            return support::dt_pieces(good_answer(request), 4);
        case Phase::kClock:
            return support::dt_pieces(support::clock_ack(ref, kStamp), 4);
        case Phase::kStatus:
            return support::dt_pieces(support::status_ack(ref, 0x08), 4);
    }
    // The switch covers the five phases, so this end is not reached for any of them.
    return {};
}

// The two parameters are combined freely: which answer is slow, and whether it still makes the
// deadline.
class Trickled : public testing::TestWithParam<std::tuple<Phase, Pace>> {};

// A slow answer is good if its last piece comes in time, and a receive timeout if not, no matter
// how regularly the pieces arrive. The server sends right bytes in both cases, so time alone
// decides.
TEST_P(Trickled, AnswerCountsOnlyWhenWholeWithinTheDeadline) {
    const Phase phase = std::get<0>(GetParam());
    const Pace pace = std::get<1>(GetParam());
    Server server([phase, pace](Connection& c) {
        serve_until(c, phase, [phase, pace](Connection& conn, const Bytes& request) {
            const std::vector<Bytes> pieces = answer_pieces(phase, request);
            // The spread is turned into whole milliseconds before it is divided, so the gap is a
            // whole number too: 1200 ms over two pieces is 600 ms.
            const auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(spread_of(pace)) /
                pieces.size();
            Bytes setup;
            // A client whose connect confirmation came slowly but in time goes on to the setup,
            // which must be answered as well before Cli_ConnectTo can succeed. Past the deadline
            // the client has given up, so there is no setup request to read.
            if (conn.send_spread(pieces, gap) && phase == Phase::kConnectRequest &&
                conn.read_request(setup)) {
                conn.send(support::dt(support::setup_ack(support::reference_of(setup), 480)));
            }
        });
        c.wait_closed();
    });
    Handle client;
    Bytes buffer(4, 0);
    S7ClockRecord clock{};
    int status = -1;
    auto start = std::chrono::steady_clock::now();
    int code = Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2);
    // For the read, clock and status phases the connect runs at normal speed and must succeed. For
    // the other two it is itself the call under test.
    const bool connects = phase != Phase::kConnectRequest && phase != Phase::kSetup;
    if (connects) {
        ASSERT_EQ(code, kOk) << text_of(code);
        // The clock is started again here, so the time of the connect does not count towards the
        // slow call.
        start = std::chrono::steady_clock::now();
        // The call must fit the phase, because the server answers the next request with the pieces
        // of that phase whatever was asked.
        code = phase == Phase::kRead    ? Cli_DBRead(client.get(), 1, 0, 4, buffer.data())
               : phase == Phase::kClock ? Cli_GetPlcDateTime(client.get(), &clock)
                                        : Cli_GetPlcStatus(client.get(), &status);
    }
    const Seconds took = std::chrono::steady_clock::now() - start;

    if (pace == Pace::kWithinDeadline) {
        EXPECT_EQ(code, kOk) << text_of(code);
        EXPECT_EQ(client.connected(), 1);
        if (phase == Phase::kRead) {
            EXPECT_EQ(buffer, pattern(4, 0x84));
        }
        if (phase == Phase::kClock) {
            // Comparing the whole memory also covers the weekday and the day of the year, which
            // the client fills in besides date and time.
            EXPECT_EQ(std::memcmp(&clock, &kStampRecord, sizeof clock), 0);
        }
        if (phase == Phase::kStatus) {
            EXPECT_EQ(status, S7CpuStatusRun);
        }
        // What follows applies to answers past the deadline.
        return;
    }
    // A timed-out status query must not write to the caller's variable. In the other phases
    // nothing touches it, so the check holds there too.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(code, kTcpReceiveTimeout) << text_of(code);
    EXPECT_GE(took.count(), 2.5);
    EXPECT_LT(took.count(), 6.0);
    // A late piece could be taken for the answer to a later request, so the client drops the
    // connection on a timeout instead of keeping it.
    EXPECT_EQ(client.connected(), 0);
    // A connection that once stood gives its cause again. A connect that timed out leaves no
    // cause, so the answer is not connected.
    EXPECT_EQ(Cli_MBRead(client.get(), 0, 4, buffer.data()),
              connects ? kTcpReceiveTimeout : kCliNotConnected);
}

std::ostream& operator<<(std::ostream& os, Phase phase) {
    // The names are indexed by the enumerator's number, so they must stay in the order of Phase
    // and grow with it.
    static const char* const names[] = {"ConnectConfirm", "SetupAnswer", "ReadAnswer",
                                        "ClockAnswer", "StatusAnswer"};
    return os << names[static_cast<int>(phase)];
}

std::ostream& operator<<(std::ostream& os, Pace pace) {
    return os << (pace == Pace::kWithinDeadline ? "WithinDeadline" : "PastDeadline");
}

// Joins both parameters into one test name such as ReadAnswerPastDeadline. gtest accepts letters,
// digits and underscores here, and names must not repeat.
std::string trickle_name(const testing::TestParamInfo<std::tuple<Phase, Pace>>& row) {
    std::ostringstream name;
    name << std::get<0>(row.param) << std::get<1>(row.param);
    return name.str();
}

// Five phases times two paces make ten runs. Each run past the deadline takes about the full 3 s.
INSTANTIATE_TEST_SUITE_P(
    Server, Trickled,
    testing::Combine(testing::Values(Phase::kConnectRequest, Phase::kSetup, Phase::kRead,
                                     Phase::kClock, Phase::kStatus),
                     testing::Values(Pace::kWithinDeadline, Pace::kPastDeadline)),
    trickle_name);

// ---------------------------------------------------------------------------------------------
// A broken connection keeps its cause.

TEST(BrokenConnection, LaterCallsGiveTheCauseUntilTheNextConnectOrDisconnect) {
    // The first two connections are reset on their first read; later ones are served well.
    GoodController good;
    int accepted = 0;  // on the server thread only
    Server server([&good, &accepted](Connection& c) {
        Bytes request;
        // Connections are counted as they are taken: the first and second go to the branch with
        // the reset, the third and later ones to the good controller.
        if (++accepted > 2) {
            good(c);
        } else if (c.accept_s7() && c.read_request(request)) {
            // The request is read first, so the reset hits a client that is waiting for its answer
            // and not one that is still sending.
            c.reset();
        }
    });
    Handle client;
    Bytes buffer(4, 0);
    S7ClockRecord clock{};
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ASSERT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), kTcpConnectionReset);

    const auto start = std::chrono::steady_clock::now();
    // Three kinds of call are tried, since the cause belongs to the connection and not to the call
    // that broke it.
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), kTcpConnectionReset);
    EXPECT_EQ(Cli_MBRead(client.get(), 0, 4, buffer.data()), kTcpConnectionReset);
    EXPECT_EQ(Cli_GetPlcDateTime(client.get(), &clock), kTcpConnectionReset);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), kAtOnce);
    EXPECT_EQ(client.connected(), 0);
    // An amount of 0 is refused before the state of the connection is looked at, so a wrong
    // argument is not hidden behind the old cause.
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 0, buffer.data()), kCliInvalidParameter)
        << "arguments are still checked first";
    // The refused calls opened nothing. The count goes up just when the test connects itself.
    EXPECT_EQ(server.connections(), 1);

    // A connect right after the break really connects again.
    ASSERT_EQ(Cli_Connect(client.get()), kOk);
    // Cli_Connect took the address and parameters that the earlier Cli_ConnectTo had left in the
    // handle.
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(client.connected(), 1);
    // The second connection is broken on purpose too, so that the disconnect below has a cause to
    // clear.
    ASSERT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), kTcpConnectionReset);

    // After the caller's own disconnect there is no cause to give.
    ASSERT_EQ(Cli_Disconnect(client.get()), kOk);
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), kCliNotConnected);
    EXPECT_EQ(Cli_GetPlcDateTime(client.get(), &clock), kCliNotConnected);

    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ASSERT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), kOk);
    EXPECT_EQ(buffer, pattern(4, 0x84));
    // One request reached the good controller, the read just above. None of the earlier calls was
    // kept and sent later.
    EXPECT_EQ(good.log().size(), 1u);

    // Nor after a connect that fails: it had no connection to break.
    const std::string nobody = "127.0.0.1:" + std::to_string(support::unused_port());
    // The handle still had its third, working connection. Trying a new address gives that one up,
    // as the next read shows.
    EXPECT_EQ(Cli_ConnectTo(client.get(), nobody.c_str(), 0, 2), kTcpConnectionRefused);
    // The answer is not connected, not refused: the result of a failed connect goes to the caller
    // of the connect and is not repeated.
    EXPECT_EQ(Cli_MBRead(client.get(), 0, 4, buffer.data()), kCliNotConnected);
    // The total is still three, so neither the refused connect nor the read after it reached this
    // server.
    EXPECT_EQ(server.connections(), 3);
}

// ---------------------------------------------------------------------------------------------
// Well-behaved controllers.

TEST(Reads, LargerThanPduIsSplitIntoSeveralRequests) {
    GoodController controller;
    controller.pdu = 240;  // 240 - 18 = 222 data bytes per answer
    // The server gets a reference, because the test reads the log of this very object afterwards.
    // The mutex inside would not let it be copied anyway.
    Server server(std::ref(controller));
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    int requested = 0;
    int negotiated = 0;
    ASSERT_EQ(Cli_GetPduLength(client.get(), &requested, &negotiated), kOk);
    // The client asks for 960 and must work with what the controller grants. The smaller number
    // decides the size of its reads.
    EXPECT_EQ(requested, 960);
    EXPECT_EQ(negotiated, 240);

    Bytes buffer(1000, 0);
    // With 222 bytes per answer, 1000 bytes take four full reads, 888 bytes, and one of 112. The
    // starts move on by 222 from 100, so the last is 100 + 888 = 988.
    ASSERT_EQ(Cli_DBRead(client.get(), 17, 100, 1000, buffer.data()), kOk);
    const Bytes all = pattern(1100, 0x84);
    // Comparing against one unbroken pattern also finds parts that were written to the wrong place
    // in the buffer.
    EXPECT_EQ(buffer, Bytes(all.begin() + 100, all.end()));

    const std::vector<support::ReadItem> reads = controller.log();
    const long starts[] = {100, 322, 544, 766, 988};
    const int counts[] = {222, 222, 222, 222, 112};
    // The size must be right before the loop, which indexes the two tables by the number of logged
    // reads.
    ASSERT_EQ(reads.size(), 5u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].area, 0x84);
        EXPECT_EQ(reads[i].db, 17);
        EXPECT_EQ(reads[i].start, starts[i]);
        EXPECT_EQ(reads[i].count, counts[i]);
    }
}

TEST(Reads, EachAreaAsksForItsOwnAreaCode) {
    GoodController controller;
    Server server(std::ref(controller));
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    // The four functions are called through one signature. Cli_DBRead has the block number as an
    // extra argument and needs the lambda to fix it at 300.
    const struct {
        std::function<int(S7Object, int, int, void*)> read;
        std::uint8_t area;
    } areas[] = {
        {Cli_EBRead, 0x81},
        {Cli_ABRead, 0x82},
        {Cli_MBRead, 0x83},
        {[](S7Object h, int s, int n, void* b) { return Cli_DBRead(h, 300, s, n, b); }, 0x84},
    };
    for (const auto& a : areas) {
        Bytes buffer(2, 0);
        ASSERT_EQ(a.read(client.get(), 7, 2, buffer.data()), kOk);
        const Bytes all = pattern(9, a.area);
        // The area is widened to int for the message, as a uint8_t would be printed as a
        // character.
        EXPECT_EQ(buffer, Bytes(all.begin() + 7, all.end())) << int{a.area};
    }
    const std::vector<support::ReadItem> reads = controller.log();
    ASSERT_EQ(reads.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reads[i].area, areas[i].area);
        // The block number is sent for data blocks and is 0 for the other areas. 300 does not fit
        // into one byte, so both bytes of the field are checked.
        EXPECT_EQ(reads[i].db, areas[i].area == 0x84 ? 300 : 0);
    }
}

// An error reported by the controller is a valid answer with the right reference, so it fails the
// call but not the connection. The server shows this twice, with an error in the item and one in
// the header, and then answers normally.
TEST(Reads, ControllerItemErrorKeepsTheConnection) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        if (c.read_request(request)) {
            // Item return code 0x0A: the object does not exist.
            Bytes b = {0x32, 0x03, 0x00, 0x00, request[4], request[5], 0x00, 0x02, 0x00,
                       0x04, 0x00, 0x00, 0x04, 0x01,       0x0A,       0x00, 0x00, 0x00};
            // Bytes 4 and 5 of the request are its reference and are copied into the answer. With
            // others the client would report a wrong reference and drop the connection.
            c.send(support::dt(b));
        }
        if (c.read_request(request)) {
            // Header error class 0x87: access error.
            c.send(support::dt({0x32, 0x02, 0x00, 0x00, request[4], request[5], 0x00, 0x00, 0x00,
                                0x00, 0x87, 0x04}));
        }
        if (c.read_request(request)) {
            c.send(good_frame(request));
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    Bytes buffer(2, 0);
    // The error sits in the item's return code, while the header reports success. The client has
    // to look into the item to find it.
    int code = Cli_DBRead(client.get(), 999, 0, 2, buffer.data());
    EXPECT_EQ(code, kCpuItemNotAvailable);
    EXPECT_EQ(text_of(code), "CPU : Item not available");
    code = Cli_MBRead(client.get(), 0, 2, buffer.data());
    EXPECT_EQ(code, kCpuAccessError);
    EXPECT_EQ(text_of(code), "CPU : Access error");
    EXPECT_EQ(client.connected(), 1);
    // A good read over the same connection shows that the two short error answers were consumed
    // completely and the stream is still in step.
    EXPECT_EQ(Cli_ABRead(client.get(), 0, 2, buffer.data()), kOk);
    EXPECT_EQ(buffer, pattern(2, 0x82));
}

TEST(Clock, ReadsTheBcdClockIntoTheRecord) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        // user data, time functions, read clock
        if (c.read_request(request) && request.size() == 22 && request[1] == 0x07 &&
            request[15] == 0x47 && request[16] == 0x01) {
            // A request that does not look like the clock query gets no answer, so the client runs
            // into its timeout and the test fails at the call.
            c.send(support::dt(
                support::clock_ack(support::reference_of(request),
                                   {0x00, 0x20, 0x24, 0x02, 0x29, 0x13, 0x45, 0x07, 0x12, 0x35})));
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    S7ClockRecord clock{};
    ASSERT_EQ(Cli_GetPlcDateTime(client.get(), &clock), kOk);
    // The expected fields follow the order seconds, minutes, hours, day, month, year, weekday, day
    // of the year, with the last one left 0.
    const S7ClockRecord expected{7, 45, 13, 29, 1, 124, 4, 59, 0};  // Thu 29 Feb 2024 13:45:07
    EXPECT_EQ(std::memcmp(&clock, &expected, sizeof clock), 0)
        << clock.year << "-" << clock.mon << "-" << clock.mday << " " << clock.hour << ":"
        << clock.min << ":" << clock.sec << " wday " << clock.wday << " yday " << clock.yday;
}

// ---------------------------------------------------------------------------------------------
// The operating state.

TEST(Status, GivesTheStateOfTheRecordsMode) {
    // bzu-id: mode in the low nibble, the mode before it in the high one.
    const struct {
        // Just the low nibble decides. 0x58 is 8 now and 5 before, so it counts as running. 0x85
        // is the reverse and gives unknown, and 0x43 with its 3 gives stop.
        std::uint8_t bzu_id;
        int status;
    } cases[] = {{0x08, S7CpuStatusRun},
                 {0x43, S7CpuStatusStop},
                 {0x58, S7CpuStatusRun},
                 {0x85, S7CpuStatusUnknown}};  // start-up after RUN
    // The server walks through the same table as the client loop below, one answer per row, so the
    // two stay in step as long as there is one query per row.
    Server server([&cases](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        // Anything but the status list request ends the connection, and so the test.
        for (const auto& row : cases) {
            if (!c.read_request(request) || !support::is_status_request(request)) {
                return;
            }
            c.send(support::dt(support::status_ack(support::reference_of(request), row.bzu_id)));
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    for (const auto& row : cases) {
        int status = -1;
        const int code = Cli_GetPlcStatus(client.get(), &status);
        // The loop has to stop at the first failure, since the server would otherwise be a row
        // behind for the rest.
        ASSERT_EQ(code, kOk) << text_of(code);
        EXPECT_EQ(status, row.status) << int{row.bzu_id};
    }
    EXPECT_EQ(client.connected(), 1);
}

// A controller that does not offer the status list says so in a proper answer. The call fails, but
// reads and a later status query go on over the same connection.
TEST(Status, RefusedListKeepsTheConnection) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes request;
        if (c.read_request(request)) {
            c.send(support::dt(support::status_refused(support::reference_of(request))));
        }
        if (c.read_request(request)) {
            c.send(good_frame(request));
        }
        if (c.read_request(request)) {
            // The mode is 4 here, while the table in the test above used 3. Both count as stop.
            c.send(support::dt(support::status_ack(support::reference_of(request), 0x04)));
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    int status = -1;
    const int code = Cli_GetPlcStatus(client.get(), &status);
    EXPECT_EQ(code, kCpuItemNotAvailable);
    EXPECT_EQ(text_of(code), "CPU : Item not available");
    // On failure the caller's variable keeps its old value, so a caller must look at the returned
    // code first.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(client.connected(), 1);
    Bytes buffer(2, 0);
    ASSERT_EQ(Cli_MBRead(client.get(), 0, 2, buffer.data()), kOk);
    EXPECT_EQ(buffer, pattern(2, 0x83));
    ASSERT_EQ(Cli_GetPlcStatus(client.get(), &status), kOk);
    EXPECT_EQ(status, S7CpuStatusStop);
}

// A status answer that breaks the connection: the code, then the same code at once from the
// calls after it, the status left as it was.
struct StatusMisbehaviour {
    // These rows need no phase, since they all act on the status query, and no text, since the
    // test compares the codes alone.
    const char* name;
    Act act;
    int code;
};

std::ostream& operator<<(std::ostream& os, const StatusMisbehaviour& m) {
    return os << m.name;
}

class StatusMisbehaving : public testing::TestWithParam<StatusMisbehaviour> {};

TEST_P(StatusMisbehaving, FailsWithItsCodeAndDropsTheConnection) {
    const StatusMisbehaviour& m = GetParam();
    Server server([&m](Connection& c) {
        // The server plays along through connect and setup and hands the first request after them
        // to the row's act.
        serve_until(c, Phase::kStatus, m.act);
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    int status = -1;
    // The time starts after the connect, so the limits below measure the status query alone.
    const auto start = std::chrono::steady_clock::now();
    const int code = Cli_GetPlcStatus(client.get(), &status);
    const Seconds took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, m.code) << text_of(code);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(client.connected(), 0);
    if (m.code == kTcpReceiveTimeout) {
        EXPECT_GT(took.count(), 2.9);
        EXPECT_LT(took.count(), 6.0);
    }

    const auto again = std::chrono::steady_clock::now();
    // Both the same call and a read get the stored cause, at once and without traffic.
    EXPECT_EQ(Cli_GetPlcStatus(client.get(), &status), m.code);
    Bytes buffer(4, 0);
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 4, buffer.data()), m.code);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - again).count(), kAtOnce);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(server.connections(), 1);
}

// The status answer with byte at set to value.
Bytes status_with(const Bytes& request, std::size_t at, std::uint8_t value) {
    // The answer is a right one for RUN except for the one byte, so the expected code can be put
    // down to that byte. The position counts from the start of the S7 PDU, without the framing.
    return with_byte(support::status_ack(support::reference_of(request), 0x08), at, value);
}

INSTANTIATE_TEST_SUITE_P(
    Server, StatusMisbehaving,
    testing::Values(
        StatusMisbehaviour{"Silent", [](Connection&, const Bytes&) {}, kTcpReceiveTimeout},
        StatusMisbehaviour{"ResetMidAnswer",
                           [](Connection& c, const Bytes& r) {
                               const Bytes frame =
                                   support::dt(support::status_ack(support::reference_of(r), 0x08));
                               // Thirty bytes hold 7 of framing and 23 of the S7 PDU, so the
                               // client is still waiting for the rest when the reset comes.
                               c.send(Bytes(frame.begin(), frame.begin() + 30));
                               c.reset();
                           },
                           kTcpConnectionReset},
        StatusMisbehaviour{"RecordShorterThanSent",
                           [](Connection& c, const Bytes& r) {
                               // Byte 31 states the record's length. It is lowered while the same
                               // bytes are sent, so the statement and the data no longer agree.
                               c.send(support::dt(status_with(r, 31, 0x13)));  // 19 bytes
                           },
                           kS7WrongDataLength},
        StatusMisbehaviour{"OtherList",
                           [](Connection& c, const Bytes& r) {
                               // Byte 26 is the low part of the list's number. An answer about
                               // another list than the one asked for must not be read as a status.
                               c.send(support::dt(status_with(r, 26, 0x01)));  // SZL 0x0124
                           },
                           kS7WrongFunction},
        StatusMisbehaviour{"ClockAnswerInstead",
                           [](Connection& c, const Bytes& r) {
                               // Reference and framing fit the request, so the client can tell
                               // this answer from a status only by the function it names.
                               c.send(support::dt(
                                   support::clock_ack(support::reference_of(r), kStamp)));
                           },
                           kS7WrongFunction},
        StatusMisbehaviour{"WrongReference",
                           [](Connection& c, const Bytes& r) {
                               // Flipping the lowest bit gives a reference that is sure to differ,
                               // with no overflow to think about.
                               c.send(support::dt(
                                   status_with(r, 5, static_cast<std::uint8_t>(r[5] ^ 1))));
                           },
                           kS7WrongReference}),
    [](const testing::TestParamInfo<StatusMisbehaviour>& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// Several items in one request.

using item_records::ItemRecords;
using item_records::kUnset;
using item_records::kUntouched;

TEST(MultiRead, OneRequestForAllItemsInTheirOrder) {
    GoodController controller;
    Server server(std::ref(controller));
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ItemRecords items;
    // The amounts 5 and 1 are odd and not last, so a fill byte follows each of them in the answer.
    // The client has to skip it without writing it to a buffer. The last item, with 3 bytes, gets
    // none.
    items.add(0x84, 300, 10, 5);
    items.add(0x83, 42, 1, 1);  // the block number is not sent outside data blocks
    items.add(0x81, 0, 3, 2);
    items.add(0x82, 0, 0, 3);
    ASSERT_EQ(Cli_ReadMultiVars(client.get(), items.get(), items.count()), kOk);

    const std::uint8_t areas[] = {0x84, 0x83, 0x81, 0x82};
    const std::vector<support::ReadItem> reads = controller.log();
    ASSERT_EQ(reads.size(), 4u);
    // Four items were logged but one request, which tells this call apart from four single reads.
    EXPECT_EQ(controller.request_count(), 1);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(items[i].Result, kOk) << i;
        EXPECT_EQ(items.data(i), pattern_at(areas[i], items[i].Start, items[i].Amount)) << i;
        EXPECT_EQ(reads[i].area, areas[i]);
        // The merker item was given block 42, yet 0 is sent, as for a single read outside data
        // blocks.
        EXPECT_EQ(reads[i].db, i == 0 ? 300 : 0);
        EXPECT_EQ(reads[i].start, items[i].Start);
        EXPECT_EQ(reads[i].count, items[i].Amount);
    }
    EXPECT_TRUE(items.guards_kept());
    EXPECT_EQ(client.connected(), 1);
}

// One answer mixes a success with two item errors. The call as a whole succeeds, and the caller
// has to look at the Result of each record to learn which reads worked.
TEST(MultiRead, EachItemGetsTheResultOfItsOwnRead) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes r;
        if (c.read_request(r)) {
            // The 14 data bytes are 4 + 2 for the item that was read and 4 for each failed one,
            // which has a header with length 0 and no data.
            c.send(support::dt({0x32, 0x03, 0x00, 0x00, r[4], r[5],  // ack data, reference
                                0x00, 0x02, 0x00, 0x0E,              // parameter 2, data 14
                                0x00, 0x00, 0x04, 0x03,              // read var, three items
                                0xFF, 0x04, 0x00, 0x10, 0x12, 0x34,  // success, 16 bits
                                0x05, 0x00, 0x00, 0x00,              // address out of range
                                0x0A, 0x00, 0x00, 0x00}));           // object does not exist
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ItemRecords items;
    items.add(0x83, 0, 0, 2);
    items.add(0x84, 1, 2000, 4);
    items.add(0x84, 99, 0, 2);
    ASSERT_EQ(Cli_ReadMultiVars(client.get(), items.get(), items.count()), kOk);
    EXPECT_EQ(items[0].Result, kOk);
    EXPECT_EQ(items.data(0), (Bytes{0x12, 0x34}));
    EXPECT_EQ(items[1].Result, kCpuAddressOutOfRange);
    // A failed item's buffer stays as it was, so old contents there must not be taken for a value.
    EXPECT_EQ(items.data(1), Bytes(4, kUntouched));
    EXPECT_EQ(items[2].Result, kCpuItemNotAvailable);
    EXPECT_EQ(items.data(2), Bytes(2, kUntouched));
    EXPECT_TRUE(items.guards_kept());
    EXPECT_EQ(client.connected(), 1);
}

// When the header refuses the request there are no item results. The code comes from the call, and
// the records keep what they held before.
TEST(MultiRead, RefusedAsAWholeKeepsTheConnectionAndSetsNoResult) {
    Server server([](Connection& c) {
        if (!c.accept_s7()) {
            return;
        }
        Bytes r;
        if (c.read_request(r)) {
            // Header error class 0x81, code 0x04: the service is not supported.
            c.send(support::dt(
                {0x32, 0x02, 0x00, 0x00, r[4], r[5], 0x00, 0x00, 0x00, 0x00, 0x81, 0x04}));
        }
        if (c.read_request(r)) {
            c.send(good_frame(r));
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ItemRecords items;
    items.add(0x83, 0, 0, 2);
    items.add(0x83, 0, 8, 1);
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), items.get(), items.count()),
              kCpuFunctionNotAvailable);
    EXPECT_TRUE(items.untouched());
    // The refusal is a proper answer with the right reference, so the connection stays and serves
    // the read below.
    EXPECT_EQ(client.connected(), 1);
    Bytes buffer(2, 0);
    ASSERT_EQ(Cli_MBRead(client.get(), 0, 2, buffer.data()), kOk);
    EXPECT_EQ(buffer, pattern(2, 0x83));
}

TEST(MultiRead, RefusedUnsentWhenItOrItsAnswerWouldNotFitThePdu) {
    GoodController controller;
    controller.pdu = 240;
    Server server(std::ref(controller));
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    // The sums behind the rows: a request has 12 bytes plus 12 per item, so 19 items make 240 and
    // 20 make 252. An answer has 14 bytes plus 4 and the data per item, with a fill byte after an
    // odd amount unless it is last: 14 + 4 + 109 + 1 + 4 + 109 = 241, but 14 + 4 + 110 + 4 + 107 =
    // 239.
    const struct {
        const char* name;
        std::vector<int> amounts;
        int code;
    } cases[] = {
        {"21 items", std::vector<int>(21, 1), kCliTooManyItems},
        {"20 items: a request of 252 bytes", std::vector<int>(20, 1), kCliSizeOverPdu},
        {"19 items: a request of 240 bytes", std::vector<int>(19, 1), kOk},
        {"one item answered in 240 bytes", {222}, kOk},
        {"one item answered in 241 bytes", {223}, kCliSizeOverPdu},
        {"two items answered in 240 bytes", {110, 108}, kOk},
        {"two items, 241 bytes with the fill byte", {109, 109}, kCliSizeOverPdu},
        {"two items, 239 bytes: no fill after the last", {110, 107}, kOk},
        {"an amount far beyond any PDU", {2000000}, kCliSizeOverPdu},
    };
    // Counts the rows that are allowed to reach the controller and is compared with its own count
    // after each row.
    int sent = 0;
    for (const auto& c : cases) {
        ItemRecords items;
        for (std::size_t i = 0; i < c.amounts.size(); ++i) {
            // The starts lie 16 bytes apart, so each item expects data of its own and a mix-up of
            // items would show.
            items.add(0x83, 0, static_cast<int>(i) * 16, c.amounts[i]);
        }
        EXPECT_EQ(Cli_ReadMultiVars(client.get(), items.get(), items.count()), c.code) << c.name;
        if (c.code == kOk) {
            ++sent;
            for (std::size_t i = 0; i < c.amounts.size(); ++i) {
                EXPECT_EQ(items[i].Result, kOk) << c.name;
                EXPECT_EQ(items.data(i), pattern_at(0x83, items[i].Start, items[i].Amount))
                    << c.name;
            }
        } else {
            EXPECT_TRUE(items.untouched()) << c.name;
        }
        // The controller's count stays the same for a refused row, which shows that the size was
        // worked out before anything was sent.
        EXPECT_EQ(controller.request_count(), sent) << c.name;
        // Being refused for its size does not cost the connection, so the following rows can use
        // it.
        EXPECT_EQ(client.connected(), 1) << c.name;
    }
}

// A malformed multi-item answer: an error for the whole request, and the connection goes.
struct MultiMisbehaviour {
    const char* name;
    // The function returns the bare S7 PDU. The test adds the framing, so a row cannot make a
    // mistake in the outer layers.
    std::function<Bytes(const Bytes& request)> answer;  // the S7 PDU sent back
    int code;
};

std::ostream& operator<<(std::ostream& os, const MultiMisbehaviour& m) {
    return os << m.name;
}

// The pdu with its S7 header's data length set to what follows the two parameter bytes.
Bytes with_data_length(Bytes pdu) {
    // Fourteen is the 12-byte header plus function code and item count. The PDU must have at least
    // that many bytes, or the subtraction would wrap.
    const std::size_t data = pdu.size() - 14;
    // The length field is two bytes at 8 and 9, high byte first.
    pdu[8] = static_cast<std::uint8_t>(data >> 8);
    pdu[9] = static_cast<std::uint8_t>(data);
    return pdu;
}

class MultiMisbehaving : public testing::TestWithParam<MultiMisbehaviour> {};

// The request: 2 bytes of DB1, 1 byte of merkers, 3 bytes of inputs.
TEST_P(MultiMisbehaving, FailsTheRequestSetsNoResultAndDropsTheConnection) {
    // Good items are checked against bad neighbours here: even when the first items of the answer
    // are right, no Result may be set and no buffer written.
    const MultiMisbehaviour& m = GetParam();
    Server server([&m](Connection& c) {
        Bytes request;
        if (c.accept_s7() && c.read_request(request)) {
            c.send(support::dt(m.answer(request)));
        }
        c.wait_closed();
    });
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ItemRecords items;
    // The amounts 2, 1 and 3 put one odd item before the last, so a right answer has exactly one
    // fill byte. The rows below rely on this layout.
    items.add(0x84, 1, 0, 2);
    items.add(0x83, 0, 5, 1);
    items.add(0x81, 0, 0, 3);
    const int code = Cli_ReadMultiVars(client.get(), items.get(), items.count());
    EXPECT_EQ(code, m.code) << text_of(code);
    EXPECT_TRUE(items.untouched());
    EXPECT_EQ(client.connected(), 0);

    // The cause stays until the next connect, without traffic.
    const auto again = std::chrono::steady_clock::now();
    // The records are passed in again unchanged, and the stored cause comes back before they are
    // touched.
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), items.get(), items.count()), m.code);
    Bytes buffer(2, 0);
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 2, buffer.data()), m.code);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - again).count(), kAtOnce);
    EXPECT_TRUE(items.untouched());
    EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Server, MultiMisbehaving,
    testing::Values(
        MultiMisbehaviour{
            "FewerItemsThanAsked",
            [](const Bytes& r) {
                // Two items in a well-formed answer, where three were asked for. Count field and
                // contents agree with each other, but not with the request.
                return support::read_items_ack(support::reference_of(r), {{1, 2}, {3}});
            },
            kS7WrongItemCount},
        MultiMisbehaviour{"ItemCountFieldDisagrees",
                          [](const Bytes& r) { return with_byte(good_answer(r), 13, 4); },
                          kS7WrongItemCount},
        MultiMisbehaviour{
            "ItemShorterThanItsAmount",
            [](const Bytes& r) {
                // The first item has one byte in place of two. The whole request fails, although
                // the other two items are complete.
                return support::read_items_ack(support::reference_of(r), {{1}, {3}, {4, 5, 6}});
            },
            kS7WrongDataLength},
        MultiMisbehaviour{"LastItemLongerThanAsked",
                          [](const Bytes& r) {
                              // An item longer than asked for must be noticed before it is copied,
                              // since the caller's buffer has room for three bytes.
                              return support::read_items_ack(support::reference_of(r),
                                                             {{1, 2}, {3}, {4, 5, 6, 7}});
                          },
                          kS7WrongDataLength},
        MultiMisbehaviour{"TruncatedLastItem",
                          [](const Bytes& r) {
                              Bytes pdu = good_answer(r);
                              pdu.resize(pdu.size() - 2);
                              // The header's data length is set anew, so the error lies in the
                              // last item, whose own length now reaches past the end. Left alone,
                              // the header would already disagree with the size.
                              return with_data_length(pdu);
                          },
                          kS7WrongDataLength},
        MultiMisbehaviour{"TrailingBytes",
                          [](const Bytes& r) {
                              Bytes pdu = good_answer(r);
                              // Two bytes follow the last item, and the header counts them in.
                              // They belong to no item, so the answer cannot be trusted as a
                              // whole.
                              pdu.insert(pdu.end(), {0x00, 0x00});
                              return with_data_length(pdu);
                          },
                          kS7WrongDataLength},
        MultiMisbehaviour{"FillByteMissing",
                          [](const Bytes& r) {
                              Bytes pdu = good_answer(r);
                              // The index is 14 for header and parameters, 6 for the first item (4
                              // + 2) and 5 for the second (4 + 1), which gives 25, the place of
                              // the fill byte. Without it the third item starts one byte early.
                              pdu.erase(pdu.begin() + 14 + 6 + 5);  // after the 1-byte item
                              return with_data_length(pdu);
                          },
                          kS7WrongDataLength},
        MultiMisbehaviour{"UnknownTransportSize",
                          [](const Bytes& r) { return with_byte(good_answer(r), 21, 0x0F); },
                          kS7InvalidTransportSize},
        MultiMisbehaviour{"WrongReference",
                          [](const Bytes& r) {
                              Bytes pdu = good_answer(r);
                              // The contents are entirely right, so the reference alone must lead
                              // to the refusal.
                              pdu[5] = static_cast<std::uint8_t>(pdu[5] + 1);
                              return pdu;
                          },
                          kS7WrongReference}),
    [](const testing::TestParamInfo<MultiMisbehaviour>& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// Connection set-up.

TEST(Connect, RefusedWhenNothingListens) {
    Handle client;
    // The port was unused when asked for, so the system answers the attempt with a refusal and no
    // timeout is involved.
    const std::string address = "127.0.0.1:" + std::to_string(support::unused_port());
    const int code = Cli_ConnectTo(client.get(), address.c_str(), 0, 2);
    EXPECT_EQ(code, kTcpConnectionRefused);
    EXPECT_EQ(text_of(code), "TCP : Connection refused");
    EXPECT_EQ(client.connected(), 0);
}

TEST(Connect, TimesOutWhenTheListenerTakesNoMoreConnections) {
    // A listener whose accept queue is full drops further SYNs, like a host that is gone.
    support::FullListener listener;
    Handle client;
    const auto start = std::chrono::steady_clock::now();
    const int code = Cli_ConnectTo(client.get(), listener.address().c_str(), 0, 2);
    const Seconds took = std::chrono::steady_clock::now() - start;
    // This code differs from the receive timeout: here TCP itself gets no answer, while in the
    // silent rows above the connection stands and the data is missing.
    EXPECT_EQ(code, kTcpConnectTimeout);
    EXPECT_EQ(text_of(code), "TCP : Connection timed out");
    // The connect has the same 3 s limit as an answer, with the same margins around it.
    EXPECT_GT(took.count(), 2.9);
    EXPECT_LT(took.count(), 6.0);
    EXPECT_EQ(client.connected(), 0);
}

// The TSAPs of the connection request, as the server saw them.
struct TsapProbe {
    std::mutex mutex;
    // Both lists get their entries together, so equal positions belong to the same connection
    // request.
    std::vector<std::uint16_t> calling;
    std::vector<std::uint16_t> called;

    void operator()(Connection& c) {
        Bytes cr;
        if (!c.read_tpdu(cr)) {
            return;
        }
        {
            // The lock covers the logging alone and is released before the sends and the long wait
            // below, so the test thread is not held up.
            std::lock_guard<std::mutex> lock(mutex);
            // Fixed part of CR is 7 bytes; then C0 01 0A, C1 02 xx xx, C2 02 xx xx.
            if (cr.size() == 18 && cr[10] == 0xC1 && cr[14] == 0xC2) {
                // The two bytes are put together high byte first. A request of another shape is
                // not logged, and the comparison in the test then fails on a missing entry.
                calling.push_back(static_cast<std::uint16_t>((cr[12] << 8) | cr[13]));
                called.push_back(static_cast<std::uint16_t>((cr[16] << 8) | cr[17]));
            }
        }
        // The confirmation goes out after the logging, so an entry is in place by the time the
        // client's connect returns.
        c.send(support::connect_confirm());
        Bytes setup;
        if (c.read_request(setup)) {
            c.send(support::dt(support::setup_ack(support::reference_of(setup), 480)));
        }
        c.wait_closed();
    }
};

// The remote TSAP has the connection type in its high byte and rack * 32 + slot in the low one.
// The default type 1 with rack 0 and slot 2 gives 0x0102, type 2 with 1 and 3 gives 0x0223, and
// type 3 with 7 and 31 gives 0x03FF.
TEST(Connect, RackSlotAndTypeMakeTheRemoteTsap) {
    TsapProbe probe;
    Server server(std::ref(probe));
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 0, 2), kOk);
    ASSERT_EQ(Cli_SetConnectionType(client.get(), 2), kOk);
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 1, 3), kOk);
    ASSERT_EQ(Cli_SetConnectionType(client.get(), 3), kOk);
    ASSERT_EQ(Cli_ConnectTo(client.get(), server.address().c_str(), 7, 31), kOk);
    // This call sets both TSAPs directly, and Cli_Connect uses them as they are, without rack,
    // slot or type.
    ASSERT_EQ(Cli_SetConnectionParams(client.get(), server.address().c_str(), 0x0100, 0x2000), kOk);
    ASSERT_EQ(Cli_Connect(client.get()), kOk);
    Cli_Disconnect(client.get());

    std::lock_guard<std::mutex> lock(probe.mutex);
    // The local TSAP is 0x0100 in the four connects and does not follow the connection type.
    EXPECT_EQ(probe.calling, (std::vector<std::uint16_t>{0x0100, 0x0100, 0x0100, 0x0100}));
    EXPECT_EQ(probe.called, (std::vector<std::uint16_t>{0x0102, 0x0223, 0x03FF, 0x2000}));
}

TEST(Connect, Ipv6LiteralAndHostName) {
    GoodController v6;
    Server server6(std::ref(v6), true);
    GoodController v4;
    Server server4(std::ref(v4));
    Handle client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server6.address().c_str(), 0, 2), kOk);
    EXPECT_EQ(server6.connections(), 1);
    // The port belongs to the second server, so a connection counted there shows that the name was
    // resolved and the port behind the colon was kept.
    const std::string by_name = "localhost:" + std::to_string(server4.port());
    // The same handle moves on from the first server to the second without a disconnect in
    // between.
    ASSERT_EQ(Cli_ConnectTo(client.get(), by_name.c_str(), 0, 2), kOk);
    EXPECT_EQ(server4.connections(), 1);
}

TEST(Connect, SeveralHandlesWorkSideBySide) {
    GoodController first;
    Server server1(std::ref(first));
    GoodController second;
    Server server2(std::ref(second));
    Handle a;
    Handle b;
    ASSERT_EQ(Cli_ConnectTo(a.get(), server1.address().c_str(), 0, 2), kOk);
    ASSERT_EQ(Cli_ConnectTo(b.get(), server2.address().c_str(), 0, 2), kOk);
    Bytes buffer_a(3, 0);
    Bytes buffer_b(5, 0);
    ASSERT_EQ(Cli_MBRead(a.get(), 0, 3, buffer_a.data()), kOk);
    ASSERT_EQ(Cli_EBRead(b.get(), 0, 5, buffer_b.data()), kOk);
    // Ending one connection must leave the other alone, so the second handle reads once more after
    // this.
    ASSERT_EQ(Cli_Disconnect(a.get()), kOk);
    EXPECT_EQ(a.connected(), 0);
    EXPECT_EQ(b.connected(), 1);
    ASSERT_EQ(Cli_EBRead(b.get(), 0, 5, buffer_b.data()), kOk);
    EXPECT_EQ(buffer_a, pattern(3, 0x83));
    EXPECT_EQ(buffer_b, pattern(5, 0x81));
    // One read on the first server and two on the second: each handle's requests went to its own
    // controller.
    EXPECT_EQ(first.log().size(), 1u);
    EXPECT_EQ(second.log().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Entry checks, without any server.

TEST(Entry, NullHandleIsRejectedEverywhere) {
    // Handle 0 is the value that stands for no client. Each function has to check it before it
    // looks at its other arguments.
    const S7Object none = 0;
    Bytes buffer(4, 0);
    // An arbitrary start value, checked again below, shows that a refused call leaves its outputs
    // alone.
    int flag = 7;
    int requested = 0;
    int negotiated = 0;
    S7ClockRecord clock{};
    EXPECT_EQ(Cli_SetConnectionType(none, 1), kCliInvalidHandle);
    EXPECT_EQ(Cli_ConnectTo(none, "127.0.0.1", 0, 2), kCliInvalidHandle);
    EXPECT_EQ(Cli_SetConnectionParams(none, "127.0.0.1", 0x100, 0x200), kCliInvalidHandle);
    EXPECT_EQ(Cli_Connect(none), kCliInvalidHandle);
    EXPECT_EQ(Cli_Disconnect(none), kCliInvalidHandle);
    EXPECT_EQ(Cli_GetConnected(none, &flag), kCliInvalidHandle);
    EXPECT_EQ(Cli_GetPduLength(none, &requested, &negotiated), kCliInvalidHandle);
    EXPECT_EQ(Cli_DBRead(none, 1, 0, 4, buffer.data()), kCliInvalidHandle);
    EXPECT_EQ(Cli_EBRead(none, 0, 4, buffer.data()), kCliInvalidHandle);
    EXPECT_EQ(Cli_ABRead(none, 0, 4, buffer.data()), kCliInvalidHandle);
    EXPECT_EQ(Cli_MBRead(none, 0, 4, buffer.data()), kCliInvalidHandle);
    EXPECT_EQ(Cli_GetPlcDateTime(none, &clock), kCliInvalidHandle);
    EXPECT_EQ(Cli_GetPlcStatus(none, &flag), kCliInvalidHandle);
    // The record is valid, with byte length 0x02 and a real buffer, so just the handle can be the
    // reason for the refusal.
    TS7DataItem item{0x83, 0x02, -1, 0, 0, 4, buffer.data()};
    EXPECT_EQ(Cli_ReadMultiVars(none, &item, 1), kCliInvalidHandle);
    EXPECT_EQ(item.Result, -1);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(text_of(kCliInvalidHandle), "CLI : Invalid handle");

    // Neither a null pointer nor a handle that is already 0 is an error. The Handle class may
    // therefore destroy without a check.
    Cli_Destroy(nullptr);
    S7Object zero = 0;
    Cli_Destroy(&zero);
    EXPECT_EQ(zero, 0u);
}

TEST(Entry, DestroyClearsTheHandle) {
    S7Object handle = Cli_Create();
    // Cli_Create must not return 0, because that value means no client.
    ASSERT_NE(handle, 0u);
    Cli_Destroy(&handle);
    EXPECT_EQ(handle, 0u);
}

TEST(Entry, BadArgumentsAreRejectedBeforeAnyTraffic) {
    Handle client;
    Bytes buffer(4, 0);
    // Rack and slot share one byte of the TSAP, three bits and five, so 7 and 31 are the highest
    // values. Here each is one too high.
    EXPECT_EQ(Cli_ConnectTo(client.get(), "127.0.0.1", 8, 0), kCliInvalidParameter);
    EXPECT_EQ(Cli_ConnectTo(client.get(), "127.0.0.1", 0, 32), kCliInvalidParameter);
    EXPECT_EQ(Cli_ConnectTo(client.get(), "", 0, 2), kTcpInvalidAddress);
    EXPECT_EQ(Cli_ConnectTo(client.get(), nullptr, 0, 2), kTcpInvalidAddress);
    // The type becomes the high byte of the TSAP and must fit into eight bits.
    EXPECT_EQ(Cli_SetConnectionType(client.get(), 0x100), kCliInvalidParameter);
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 0, buffer.data()), kCliInvalidParameter);
    EXPECT_EQ(Cli_DBRead(client.get(), 1, -1, 4, buffer.data()), kCliInvalidParameter);
    EXPECT_EQ(Cli_DBRead(client.get(), 1, 0, 4, nullptr), kCliInvalidParameter);
    // Block numbers travel in 16 bits, so 65535 is the highest.
    EXPECT_EQ(Cli_DBRead(client.get(), 70000, 0, 4, buffer.data()), kCliInvalidParameter);
    // The highest byte address is 2097151, 2 to the 21 less 1, and the last byte of the read
    // counts. Two bytes from there would reach 2097152.
    EXPECT_EQ(Cli_MBRead(client.get(), 2097151, 2, buffer.data()), kCliInvalidParameter);
    // One byte from the highest address is allowed, so this call passes the check and fails later,
    // for want of a connection.
    EXPECT_EQ(Cli_MBRead(client.get(), 2097151, 1, buffer.data()), kCliNotConnected);
    EXPECT_EQ(Cli_GetConnected(client.get(), nullptr), kCliInvalidParameter);
    EXPECT_EQ(Cli_GetPlcDateTime(client.get(), nullptr), kCliInvalidParameter);
    EXPECT_EQ(Cli_GetPlcStatus(client.get(), nullptr), kCliInvalidParameter);
    int status = -1;
    EXPECT_EQ(Cli_GetPlcStatus(client.get(), &status), kCliNotConnected);
    EXPECT_EQ(status, -1);
    int requested = 0;
    int negotiated = -1;
    EXPECT_EQ(Cli_GetPduLength(client.get(), &requested, &negotiated), kOk);
    // The wanted length is known without a connection, while the negotiated one is 0 until a
    // controller has granted it.
    EXPECT_EQ(requested, 960);
    EXPECT_EQ(negotiated, 0);
    // None of the refused connects above left an address in the handle, not even those that named
    // a good one with a wrong rack or slot.
    EXPECT_EQ(Cli_Connect(client.get()), kTcpInvalidAddress) << "no address was ever set";
}

TEST(Entry, MultiReadArgumentsAreCheckedBeforeAnyTraffic) {
    Handle client;
    Bytes buffer(8, kUntouched);
    // A good record to copy from. Each case changes it in the way its name says.
    const TS7DataItem good{0x84, 0x02, kUnset, 5, 0, 8, buffer.data()};
    // There is no connection, so kCliNotConnected is the sign that a record passed the checks, and
    // kCliInvalidParameter that it did not. The limit is on the last byte: eight bytes from
    // 2097151 - 7 end at 2097151 and pass, from 2097151 - 6 they end one too far.
    const struct {
        const char* name;
        std::function<void(TS7DataItem&)> spoil;
        int code;
    } cases[] = {
        {"a good item", [](TS7DataItem&) {}, kCliNotConnected},
        {"area 0x1C (counters)", [](TS7DataItem& i) { i.Area = 0x1C; }, kCliInvalidParameter},
        {"area 0x85", [](TS7DataItem& i) { i.Area = 0x85; }, kCliInvalidParameter},
        {"WordLen 0x01 (bits)", [](TS7DataItem& i) { i.WordLen = 0x01; }, kCliInvalidParameter},
        {"WordLen 0x04 (words)", [](TS7DataItem& i) { i.WordLen = 0x04; }, kCliInvalidParameter},
        {"no data pointer", [](TS7DataItem& i) { i.pdata = nullptr; }, kCliInvalidParameter},
        {"negative start", [](TS7DataItem& i) { i.Start = -1; }, kCliInvalidParameter},
        {"amount 0", [](TS7DataItem& i) { i.Amount = 0; }, kCliInvalidParameter},
        {"negative amount", [](TS7DataItem& i) { i.Amount = -8; }, kCliInvalidParameter},
        {"past the highest address", [](TS7DataItem& i) { i.Start = 2097151 - 6; },
         kCliInvalidParameter},
        {"at the highest address", [](TS7DataItem& i) { i.Start = 2097151 - 7; }, kCliNotConnected},
        {"negative block", [](TS7DataItem& i) { i.DBNumber = -1; }, kCliInvalidParameter},
        {"block 65536", [](TS7DataItem& i) { i.DBNumber = 65536; }, kCliInvalidParameter},
        {"block 65536 of merkers: not sent",
         [](TS7DataItem& i) {
             // Outside data blocks the number is not sent, so a value that would not fit its field
             // does no harm and is accepted.
             i.Area = 0x83;
             i.DBNumber = 65536;
         },
         kCliNotConnected},
    };
    for (const auto& c : cases) {
        // The spoilt item second, after a good one: every record is checked.
        TS7DataItem items[2] = {good, good};
        c.spoil(items[1]);
        EXPECT_EQ(Cli_ReadMultiVars(client.get(), items, 2), c.code) << c.name;
        // No Result is written when a record is refused, in the good record before it as little as
        // in the spoilt one.
        EXPECT_EQ(items[0].Result, kUnset) << c.name;
        EXPECT_EQ(items[1].Result, kUnset) << c.name;
    }
    TS7DataItem item = good;
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), nullptr, 1), kCliInvalidParameter);
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), &item, 0), kCliInvalidParameter);
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), &item, -1), kCliInvalidParameter);
    // Twenty items are the most for one request. This limit is checked before the connection, so
    // 21 give too many items and 20 go on to not connected. The size against the PDU comes later,
    // as there is no PDU length yet.
    std::vector<TS7DataItem> many(21, good);
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), many.data(), 21), kCliTooManyItems);
    EXPECT_EQ(text_of(kCliTooManyItems), "CLI : Too many items");
    EXPECT_EQ(text_of(kCliSizeOverPdu), "CLI : Size over PDU");
    EXPECT_EQ(Cli_ReadMultiVars(client.get(), many.data(), 20), kCliNotConnected);
    EXPECT_EQ(buffer, Bytes(8, kUntouched));
}

TEST(ErrorText, KnownUnknownAndShortBuffers) {
    char text[64];
    ASSERT_EQ(Cli_ErrorText(kTcpConnectionRefused, text, sizeof text), 0);
    EXPECT_STREQ(text, "TCP : Connection refused");

    std::memset(text, 'x', sizeof text);
    // An unknown code is reported by the return value, and the buffer is still set to an empty
    // string, so a caller who ignores the result does not print what was there before.
    EXPECT_NE(Cli_ErrorText(999999, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_NE(Cli_ErrorText(-1, text, sizeof text), 0);
    // Zero means success and has no error text, so it is treated like an unknown code.
    EXPECT_NE(Cli_ErrorText(0, text, sizeof text), 0);

    std::memset(text, 'x', sizeof text);
    // The length includes the terminator, so 6 leaves room for the five characters of "TCP :". A
    // text cut short still counts as success.
    ASSERT_EQ(Cli_ErrorText(kTcpConnectionRefused, text, 6), 0);
    EXPECT_STREQ(text, "TCP :");
    EXPECT_EQ(text[6], 'x') << "nothing written beyond text_len";
    // Length 1 is the smallest that works: there is room for the terminator alone.
    ASSERT_EQ(Cli_ErrorText(kTcpConnectionRefused, text, 1), 0);
    EXPECT_STREQ(text, "");
    // With no length or no buffer not even a terminator can be written, so the call has to fail.
    EXPECT_NE(Cli_ErrorText(kTcpConnectionRefused, text, 0), 0);
    EXPECT_NE(Cli_ErrorText(kTcpConnectionRefused, nullptr, 10), 0);
}

}  // namespace
