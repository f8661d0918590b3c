// Connections of the library to the Snap7 server: the ways in, the PDU, the clock, the way out
// and back, and two handles side by side.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "peer_process.hpp"
#include "peer_support.hpp"
#include "scripted_server.hpp"

namespace peer {
namespace {

constexpr AddressRange kAddresses{100, 20};
// Merker reads here take four bytes, so a start may be at most 28; the highest one used is 20,
// which covers bytes 20 to 23.
constexpr int kMerkersSize = 32;
constexpr int kBlock = 3;
// Larger than any PDU used here, so one Cli_DBRead has to be put together from several replies: at
// least three at 960 bytes, at least nine at 240.
constexpr int kBlockSize = 2000;
constexpr int kRequestedPdu = 960;

// GoogleTest builds a fresh fixture for each test, so every test gets its own server process,
// loaded with the merkers and the data block that the reads are compared against.
class PeerConnect : public ::testing::Test {
  protected:
    // A fatal failure in here makes GoogleTest skip the test body, so a server that did not start
    // is reported once and address() is not reached.
    void SetUp() override { start_server({}); }

    // Extra arguments follow the memory contents, so a test can add an option and still read back
    // merkers_ and block_. A test that calls this again must reset server_ first.
    void start_server(const std::vector<std::string>& extra_args) {
        std::vector<std::string> args{"--merkers", hex_content(merkers_), "--db",
                                      std::to_string(kBlock) + "=" + hex_content(block_)};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        try {
            server_ = std::make_unique<PeerProcess>(kAddresses, args);
        } catch (const std::exception& e) {
            // FAIL returns from the function it stands in, which is why start_server must return
            // void.
            FAIL() << e.what();
        }
    }

    // Needs a server in server_, so it must not be called between a reset and the next
    // start_server.
    const char* address() const { return server_->address().c_str(); }

    // A read that proves the connection carries data from this server.
    void expect_reads_merkers(const Client& client, int start) {
        // A failed ASSERT leaves only this helper, and the calling test carries on. The caller
        // must keep start + 4 within kMerkersSize, since the expected bytes are cut from merkers_
        // without a check.
        uint8_t bytes[4] = {};
        ASSERT_EQ(Cli_MBRead(client.get(), start, 4, bytes), 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
                  std::vector<uint8_t>(merkers_.begin() + start, merkers_.begin() + start + 4));
    }

    // Both patterns are set while the fixture is constructed, before SetUp passes them to the
    // server.
    const std::vector<uint8_t> merkers_ = pattern(kMerkersSize, 11);
    const std::vector<uint8_t> block_ = pattern(kBlockSize, 12);
    std::unique_ptr<PeerProcess> server_;
};

struct RackSlotCase {
    const char* name;
    uint16_t connection_type;
    int rack;
    int slot;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RackSlotCase& c, std::ostream* out) {
    *out << c.name;
}

// Each connection type appears twice with different slots, and one case has a rack other than 0.
const RackSlotCase kRackSlot[] = {
    {"PgRack0Slot2", 1, 0, 2}, {"OpRack0Slot2", 2, 0, 2}, {"BasicRack0Slot2", 3, 0, 2},
    {"PgRack0Slot1", 1, 0, 1}, {"OpRack1Slot3", 2, 1, 3}, {"BasicRack0Slot0", 3, 0, 0},
};

class PeerConnectRackSlot : public PeerConnect,
                            public ::testing::WithParamInterface<RackSlotCase> {};

TEST_P(PeerConnectRackSlot, ConnectsNegotiatesAndReads) {
    const RackSlotCase& c = GetParam();
    Client client;
    EXPECT_FALSE(client.connected());
    // The type goes into the remote TSAP that Cli_ConnectTo builds, so it has to be set before
    // connecting.
    ASSERT_EQ(Cli_SetConnectionType(client.get(), c.connection_type), 0);

    const int code = Cli_ConnectTo(client.get(), address(), c.rack, c.slot);

    ASSERT_EQ(code, 0) << error_text(code);
    EXPECT_TRUE(client.connected());
    int requested = 0;
    int negotiated = 0;
    ASSERT_EQ(Cli_GetPduLength(client.get(), &requested, &negotiated), 0);
    EXPECT_EQ(requested, kRequestedPdu);
    EXPECT_EQ(negotiated, kRequestedPdu);  // Snap7 grants what it is asked for up to 960
    expect_reads_merkers(client, 8);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, PeerConnectRackSlot, ::testing::ValuesIn(kRackSlot),
                         [](const auto& p) { return std::string(p.param.name); });

struct TsapCase {
    const char* name;
    uint16_t local_tsap;
    uint16_t remote_tsap;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TsapCase& c, std::ostream* out) {
    *out << c.name;
}

// In a rack and slot TSAP the high byte is the connection type and the low byte is rack * 32 +
// slot: 0x0102 is type 1, rack 0, slot 2.
const TsapCase kTsaps[] = {
    {"PgRack0Slot2", 0x0100, 0x0102},
    {"LogoStyle", 0x0200, 0x0201},
    {"OpRack0Slot1", 0x0100, 0x0201},
    {"HighLocal", 0x4d57, 0x4d57},
};

class PeerConnectTsap : public PeerConnect, public ::testing::WithParamInterface<TsapCase> {};

TEST_P(PeerConnectTsap, ConnectsWithTheGivenTsaps) {
    const TsapCase& c = GetParam();
    Client client;
    // This only stores the address and TSAPs; the connection is opened by Cli_Connect below.
    ASSERT_EQ(Cli_SetConnectionParams(client.get(), address(), c.local_tsap, c.remote_tsap), 0);
    EXPECT_FALSE(client.connected());

    const int code = Cli_Connect(client.get());

    ASSERT_EQ(code, 0) << error_text(code);
    EXPECT_TRUE(client.connected());
    int requested = 0;
    int negotiated = 0;
    ASSERT_EQ(Cli_GetPduLength(client.get(), &requested, &negotiated), 0);
    EXPECT_EQ(negotiated, kRequestedPdu);
    expect_reads_merkers(client, 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PeerConnectTsap, ::testing::ValuesIn(kTsaps),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PeerConnect, SmallerPduOfferedByTheServerIsTakenAndBigReadsStillComeWhole) {
    // Ends the server from SetUp first. Assigning over it in start_server would keep it running
    // until the new one had been constructed.
    server_.reset();
    start_server({"--pdu", "240"});
    Client client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), address(), 0, 2), 0);
    int requested = 0;
    int negotiated = 0;
    ASSERT_EQ(Cli_GetPduLength(client.get(), &requested, &negotiated), 0);
    // The request stays at 960 whatever the server grants; only the negotiated value drops.
    EXPECT_EQ(requested, kRequestedPdu);
    EXPECT_EQ(negotiated, 240);

    std::vector<uint8_t> bytes(kBlockSize);
    ASSERT_EQ(Cli_DBRead(client.get(), kBlock, 0, kBlockSize, bytes.data()), 0);
    EXPECT_EQ(bytes, block_);
}

TEST_F(PeerConnect, ClockIsTheHostsWithinAFewSeconds) {
    Client client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), address(), 0, 2), 0);
    S7ClockRecord clock{};
    // An impossible year for a controller: left unwritten, it would mean 1899 and fail the
    // comparison below.
    clock.year = -1;

    ASSERT_EQ(Cli_GetPlcDateTime(client.get(), &clock), 0);
    const std::time_t now = std::time(nullptr);

    // The server tells the host's local time; both sides go through timegm alike, so the
    // comparison holds in any time zone.
    std::tm host{};
    localtime_r(&now, &host);
    std::tm plc{};
    // The fields are copied unchanged because the record counts like std::tm: months from 0 and
    // years from 1900, as the failure message shows by adding them back.
    plc.tm_sec = clock.sec;
    plc.tm_min = clock.min;
    plc.tm_hour = clock.hour;
    plc.tm_mday = clock.mday;
    plc.tm_mon = clock.mon;
    plc.tm_year = clock.year;
    const std::time_t plc_seconds = timegm(&plc);  // normalises plc, filling tm_wday
    const std::time_t host_seconds = timegm(&host);
    EXPECT_LE(std::abs(static_cast<long long>(plc_seconds - host_seconds)), 5)
        << "controller clock " << clock.year + 1900 << "-" << clock.mon + 1 << "-" << clock.mday
        << " " << clock.hour << ":" << clock.min << ":" << clock.sec;
    // Checked separately because timegm accepts seconds out of range: 75 would become 15 of the
    // next minute and could still pass the comparison.
    EXPECT_GE(clock.sec, 0);
    EXPECT_LE(clock.sec, 59);
    EXPECT_EQ(clock.wday, plc.tm_wday) << "day of the week of the controller's date";
}

TEST_F(PeerConnect, DisconnectThenConnectAgain) {
    Client client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), address(), 0, 2), 0);
    expect_reads_merkers(client, 0);

    ASSERT_EQ(Cli_Disconnect(client.get()), 0);
    EXPECT_FALSE(client.connected());
    uint8_t byte = 0;
    const int code = Cli_MBRead(client.get(), 0, 1, &byte);
    EXPECT_NE(code, 0) << "a read after the disconnect";
    EXPECT_EQ(Cli_Disconnect(client.get()), 0) << "a second disconnect is harmless";

    // Cli_Connect reuses what Cli_ConnectTo was given.
    ASSERT_EQ(Cli_Connect(client.get()), 0);
    EXPECT_TRUE(client.connected());
    expect_reads_merkers(client, 12);

    ASSERT_EQ(Cli_Disconnect(client.get()), 0);
    ASSERT_EQ(Cli_ConnectTo(client.get(), address(), 0, 2), 0);
    expect_reads_merkers(client, 20);
}

TEST_F(PeerConnect, TwoHandlesAtOnceKeepTheirOwnConnections) {
    Client first;
    Client second;
    ASSERT_EQ(Cli_ConnectTo(first.get(), address(), 0, 2), 0);
    ASSERT_EQ(Cli_SetConnectionParams(second.get(), address(), 0x0100, 0x0201), 0);
    ASSERT_EQ(Cli_Connect(second.get()), 0);

    std::vector<uint8_t> big(kBlockSize);
    // Reads alternate between the handles, one from the merkers and one of the whole block, so a
    // reply delivered to the wrong handle would not match.
    for (int round = 0; round < 3; ++round) {
        expect_reads_merkers(first, round);
        ASSERT_EQ(Cli_DBRead(second.get(), kBlock, 0, kBlockSize, big.data()), 0);
        EXPECT_EQ(big, block_);
    }

    // Closing one handle must leave the other connected and still able to read.
    ASSERT_EQ(Cli_Disconnect(first.get()), 0);
    EXPECT_FALSE(first.connected());
    EXPECT_TRUE(second.connected());
    expect_reads_merkers(second, 16);
}

TEST_F(PeerConnect, NobodyListeningIsARefusedTcpConnection) {
    // A port held bound and never listening: no other test can take it meanwhile, as one could
    // take a stopped server's address.
    const support::RefusingPort nobody;
    Client client;

    const int code = Cli_ConnectTo(client.get(), nobody.address().c_str(), 0, 2);

    EXPECT_NE(code, 0);
    // The text tells a refusal apart from other failures, such as a timeout, which would also give
    // a nonzero code.
    EXPECT_EQ(error_text(code), "TCP : Connection refused") << "code " << code;
    EXPECT_FALSE(client.connected());
    uint8_t byte = 0;
    EXPECT_NE(Cli_MBRead(client.get(), 0, 1, &byte), 0);
}

}  // namespace
}  // namespace peer
