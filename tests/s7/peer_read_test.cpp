// Reads of every area through the library from the Snap7 server, compared with the bytes the
// server was given.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "item_records.hpp"
#include "peer_process.hpp"
#include "peer_support.hpp"
#include "request_list.hpp"

namespace peer {
namespace {

constexpr AddressRange kAddresses{120, 20};

constexpr int kInputsSize = 64;
constexpr int kOutputsSize = 64;
constexpr int kMerkersSize = 256;
constexpr int kBigBlock = 1;
constexpr int kBigBlockSize = 2000;
constexpr int kSmallBlock = 7;
constexpr int kSmallBlockSize = 16;

struct Contents {
    std::vector<uint8_t> inputs = pattern(kInputsSize, 1);
    std::vector<uint8_t> outputs = pattern(kOutputsSize, 2);
    std::vector<uint8_t> merkers = pattern(kMerkersSize, 3);
    std::vector<uint8_t> big_block = pattern(kBigBlockSize, 4);
    std::vector<uint8_t> small_block = pattern(kSmallBlockSize, 5);

    const std::vector<uint8_t>& of(Area area, int db) const {
        switch (area) {
            case Area::kInputs:
                return inputs;
            case Area::kOutputs:
                return outputs;
            case Area::kMerkers:
                return merkers;
            case Area::kDataBlock:
                break;
        }
        if (db == kBigBlock)
            return big_block;
        if (db == kSmallBlock)
            return small_block;
        throw std::logic_error("no such block in the test contents");
    }

    std::vector<std::string> server_args() const {
        return {"--inputs",  hex_content(inputs),
                "--outputs", hex_content(outputs),
                "--merkers", hex_content(merkers),
                "--db",      std::to_string(kBigBlock) + "=" + hex_content(big_block),
                "--db",      std::to_string(kSmallBlock) + "=" + hex_content(small_block)};
    }
};

class PeerRead : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            server_ = std::make_unique<PeerProcess>(kAddresses, contents_.server_args());
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        ASSERT_EQ(Cli_ConnectTo(client_.get(), server_->address().c_str(), 0, 2), 0)
            << "connect to the Snap7 server on " << server_->address();
    }

    const Contents contents_;
    std::unique_ptr<PeerProcess> server_;
    Client client_;
};

struct ReadCase {
    const char* name;
    Area area;
    int db;
    int start;
    int size;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

// The library asks for a 960-byte PDU and Snap7 grants it, leaving 942 data bytes per answer:
// sizes around that (and around 462, a PDU of 480's) and the whole 2,000-byte block cover one
// answer, one split and several.
const ReadCase kReads[] = {
    {"InputsByte", Area::kInputs, 0, 0, 1},
    {"InputsWord", Area::kInputs, 0, 5, 2},
    {"InputsDwordAtEnd", Area::kInputs, 0, kInputsSize - 4, 4},
    {"InputsWhole", Area::kInputs, 0, 0, kInputsSize},
    {"OutputsByte", Area::kOutputs, 0, 63, 1},
    {"OutputsWord", Area::kOutputs, 0, 10, 2},
    {"OutputsDword", Area::kOutputs, 0, 33, 4},
    {"OutputsWhole", Area::kOutputs, 0, 0, kOutputsSize},
    {"MerkersByte", Area::kMerkers, 0, 200, 1},
    {"MerkersWord", Area::kMerkers, 0, 10, 2},
    {"MerkersDword", Area::kMerkers, 0, 127, 4},
    {"MerkersWhole", Area::kMerkers, 0, 0, kMerkersSize},
    {"BlockByte", Area::kDataBlock, kBigBlock, 1999, 1},
    {"BlockWord", Area::kDataBlock, kBigBlock, 255, 2},
    {"BlockDword", Area::kDataBlock, kBigBlock, 1024, 4},
    {"Block200", Area::kDataBlock, kBigBlock, 300, 200},
    {"BlockOneFullAnswer", Area::kDataBlock, kBigBlock, 0, 462},
    {"BlockJustOverOneAnswer", Area::kDataBlock, kBigBlock, 1, 463},
    {"BlockOneFullAnswerAt960", Area::kDataBlock, kBigBlock, 0, 942},
    {"BlockJustOverOneAnswerAt960", Area::kDataBlock, kBigBlock, 1, 943},
    {"BlockWhole2000", Area::kDataBlock, kBigBlock, 0, kBigBlockSize},
    {"BlockTail1500", Area::kDataBlock, kBigBlock, 500, 1500},
    {"OtherBlockWhole", Area::kDataBlock, kSmallBlock, 0, kSmallBlockSize},
    {"OtherBlockWord", Area::kDataBlock, kSmallBlock, 14, 2},
};

class PeerReadBytes : public PeerRead, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PeerReadBytes, GivesTheServersBytesAndWritesNoFurther) {
    const ReadCase& c = GetParam();
    constexpr uint8_t kUntouched = 0xee;
    constexpr size_t kGuard = 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(c.size) + kGuard, kUntouched);

    ASSERT_EQ(read_area(client_, c.area, c.db, c.start, c.size, buffer.data()), 0);

    const auto& source = contents_.of(c.area, c.db);
    const std::vector<uint8_t> expected(source.begin() + c.start,
                                        source.begin() + c.start + c.size);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.size), expected);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.size, buffer.end()),
              std::vector<uint8_t>(kGuard, kUntouched));
    EXPECT_TRUE(client_.connected());
}

INSTANTIATE_TEST_SUITE_P(Areas, PeerReadBytes, ::testing::ValuesIn(kReads),
                         [](const auto& p) { return std::string(p.param.name); });

struct ItemErrorCase {
    const char* name;
    Area area;
    int db;
    int start;
    int size;
    const char* text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ItemErrorCase& c, std::ostream* out) {
    *out << c.name;
}

// What the controller answers per item; the connection survives it.
const ItemErrorCase kItemErrors[] = {
    {"MissingBlock", Area::kDataBlock, 99, 0, 2, "CPU : Item not available"},
    {"BlockPastItsEnd", Area::kDataBlock, kSmallBlock, 14, 4, "CPU : Address out of range"},
    {"BlockStartAtItsEnd", Area::kDataBlock, kBigBlock, kBigBlockSize, 1,
     "CPU : Address out of range"},
    {"MerkersPastTheirEnd", Area::kMerkers, 0, kMerkersSize - 1, 2, "CPU : Address out of range"},
    // Past the end only in the second part of a split read.
    {"SplitReadPastTheEnd", Area::kDataBlock, kBigBlock, 1000, 1001, "CPU : Address out of range"},
};

class PeerReadItemError : public PeerRead, public ::testing::WithParamInterface<ItemErrorCase> {};

TEST_P(PeerReadItemError, ReportsTheControllersErrorAndStaysConnected) {
    const ItemErrorCase& c = GetParam();
    std::vector<uint8_t> buffer(static_cast<size_t>(c.size));

    const int code = read_area(client_, c.area, c.db, c.start, c.size, buffer.data());

    EXPECT_NE(code, 0);
    EXPECT_EQ(error_text(code), c.text) << "code " << code;
    EXPECT_TRUE(client_.connected());
    uint8_t word[2] = {};
    ASSERT_EQ(Cli_MBRead(client_.get(), 4, 2, word), 0) << "a read after the item error";
    EXPECT_EQ(word[0], contents_.merkers[4]);
    EXPECT_EQ(word[1], contents_.merkers[5]);
}

INSTANTIATE_TEST_SUITE_P(Items, PeerReadItemError, ::testing::ValuesIn(kItemErrors),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Several items in one request, under the PDU the server offers.

using item_records::ItemRecords;
using item_records::kUntouched;

int area_code(Area area) {
    switch (area) {
        case Area::kInputs:
            return 0x81;
        case Area::kOutputs:
            return 0x82;
        case Area::kMerkers:
            return 0x83;
        case Area::kDataBlock:
            break;
    }
    return 0x84;
}

struct Item {
    Area area;
    int db;
    int start;
    int amount;
};

// The records for items, in their order.
ItemRecords records_of(const std::vector<Item>& items) {
    ItemRecords records;
    for (const Item& item : items) {
        records.add(area_code(item.area), item.db, item.start, item.amount);
    }
    return records;
}

int read_all(const Client& client, ItemRecords& records) {
    return Cli_ReadMultiVars(client.get(), records.get(), records.count());
}

// n items over every area, of 1 to 5 bytes each (odd and even, so fill bytes come between).
std::vector<Item> mixed_items(int n) {
    const Area areas[] = {Area::kDataBlock, Area::kMerkers, Area::kInputs, Area::kOutputs};
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) {
        const Area area = areas[i % 4];
        items.push_back(Item{area,
                             area == Area::kDataBlock ? (i % 8 == 0 ? kBigBlock : kSmallBlock) : 0,
                             (i * 7) % 11, 1 + i % 5});
    }
    return items;
}

class PeerMultiRead : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        std::vector<std::string> args = contents_.server_args();
        args.insert(args.end(), {"--pdu", std::to_string(GetParam())});
        try {
            server_ = std::make_unique<PeerProcess>(kAddresses, args);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        ASSERT_EQ(Cli_ConnectTo(client_.get(), server_->address().c_str(), 0, 2), 0)
            << "connect to the Snap7 server on " << server_->address();
        int requested = 0;
        int negotiated = 0;
        ASSERT_EQ(Cli_GetPduLength(client_.get(), &requested, &negotiated), 0);
        ASSERT_EQ(negotiated, GetParam());
    }

    // Reads the items in one call and checks each against the server's contents.
    void expect_read(const std::vector<Item>& items) {
        ItemRecords records = records_of(items);
        const int code = read_all(client_, records);
        ASSERT_EQ(code, 0) << error_text(code);
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            const auto& source = contents_.of(item.area, item.db);
            EXPECT_EQ(records[i].Result, 0)
                << "item " << i << ": " << error_text(records[i].Result);
            EXPECT_EQ(records.data(i),
                      std::vector<uint8_t>(source.begin() + item.start,
                                           source.begin() + item.start + item.amount))
                << "item " << i;
            EXPECT_TRUE(records.guard_kept(i)) << "item " << i;
        }
        EXPECT_TRUE(client_.connected());
    }

    // The call is refused with code, nothing is written, and the connection serves on.
    void expect_refused(const std::vector<Item>& items, const char* text) {
        ItemRecords records = records_of(items);
        const int code = read_all(client_, records);
        EXPECT_EQ(error_text(code), text);
        EXPECT_TRUE(records.untouched());
        EXPECT_TRUE(client_.connected());
        expect_read({{Area::kMerkers, 0, 4, 2}});
    }

    const Contents contents_;
    std::unique_ptr<PeerProcess> server_;
    Client client_;
};

// Twenty is the most items one request takes; under a PDU of 240 their request (252 bytes) no
// longer fits, nineteen (240 bytes) still do.
TEST_P(PeerMultiRead, OneNineteenAndTwentyItems) {
    expect_read(mixed_items(1));
    expect_read(mixed_items(19));
    if (GetParam() >= 252) {
        expect_read(mixed_items(20));
    } else {
        expect_refused(mixed_items(20), "CLI : Size over PDU");
    }
}

TEST_P(PeerMultiRead, TwentyOneItemsAreRefusedUnsent) {
    expect_refused(mixed_items(21), "CLI : Too many items");
}

// Answers that fill the PDU to its last byte: one item, and two with a fill byte between them.
TEST_P(PeerMultiRead, AnswersAsLargeAsThePdu) {
    const int pdu = GetParam();
    expect_read({{Area::kDataBlock, kBigBlock, 3, pdu - 18}});
    expect_read({{Area::kDataBlock, kBigBlock, 0, 101},
                 {Area::kDataBlock, kBigBlock, 1000, pdu - 14 - 4 - 101 - 1 - 4}});
    expect_refused({{Area::kDataBlock, kBigBlock, 3, pdu - 17}}, "CLI : Size over PDU");
    expect_refused({{Area::kDataBlock, kBigBlock, 0, 101},
                    {Area::kDataBlock, kBigBlock, 1000, pdu - 14 - 4 - 101 - 4}},
                   "CLI : Size over PDU");
}

// Items the server refuses among good ones: each gets what a single read of it would give.
TEST_P(PeerMultiRead, ItemsPastTheirAreasEndAmongGoodOnes) {
    const std::vector<Item> items = {
        {Area::kMerkers, 0, 3, 3},
        {Area::kDataBlock, kSmallBlock, 14, 4},  // past the block's end
        {Area::kInputs, 0, 60, 4},
        {Area::kDataBlock, 99, 0, 2},  // no such block
        {Area::kDataBlock, kBigBlock, 1999, 1},
        {Area::kMerkers, 0, kMerkersSize - 1, 2},  // past the merkers' end
        {Area::kOutputs, 0, 1, 1},
    };
    ItemRecords records = records_of(items);
    const int code = read_all(client_, records);
    ASSERT_EQ(code, 0) << error_text(code);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        std::vector<uint8_t> single(static_cast<size_t>(item.amount), kUntouched);
        const int alone =
            read_area(client_, item.area, item.db, item.start, item.amount, single.data());
        EXPECT_EQ(records[i].Result, alone) << "item " << i << ": " << error_text(records[i].Result)
                                            << ", alone " << error_text(alone);
        EXPECT_EQ(records.data(i), single) << "item " << i;
    }
    EXPECT_EQ(error_text(records[1].Result), "CPU : Address out of range");
    EXPECT_EQ(error_text(records[3].Result), "CPU : Item not available");
    EXPECT_EQ(error_text(records[5].Result), "CPU : Address out of range");
    EXPECT_EQ(records[0].Result | records[2].Result | records[4].Result | records[6].Result, 0);
    EXPECT_TRUE(client_.connected());
}

INSTANTIATE_TEST_SUITE_P(Pdu, PeerMultiRead, ::testing::Values(240, 480),
                         [](const auto& p) { return "Pdu" + std::to_string(p.param); });

// ---------------------------------------------------------------------------------------------
// The operating state the server is set to, read by the library and by node-snap7's own client.

struct StatusCase {
    const char* name;
    const char* server_state;  // the simulator's --cpu-status
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class PeerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PeerStatus, AgreesWithNodeSnap7sOwnClient) {
    const StatusCase& c = GetParam();
    std::unique_ptr<PeerProcess> server;
    std::string theirs;
    try {
        server = std::make_unique<PeerProcess>(
            kAddresses,
            std::vector<std::string>{"--merkers", "hex:5aa5", "--cpu-status", c.server_state});
        theirs = support::run_node_script("snap7_plc_status.js", {server->address()},
                                          std::chrono::seconds(20));
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(theirs, "status " + std::to_string(c.status) + "\n") << "node-snap7's PlcStatus()";

    Client client;
    ASSERT_EQ(Cli_ConnectTo(client.get(), server->address().c_str(), 0, 2), 0);
    int status = -1;
    const int code = Cli_GetPlcStatus(client.get(), &status);
    ASSERT_EQ(code, 0) << error_text(code);
    EXPECT_EQ(status, c.status);
    // One request, one answer: the connection serves on.
    uint8_t byte = 0;
    ASSERT_EQ(Cli_MBRead(client.get(), 1, 1, &byte), 0);
    EXPECT_EQ(byte, 0xa5);
}

INSTANTIATE_TEST_SUITE_P(States, PeerStatus,
                         ::testing::Values(StatusCase{"Run", "run", S7CpuStatusRun},
                                           StatusCase{"Stop", "stop", S7CpuStatusStop}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// A list of every kind of request with several in flight, against the single calls.

// Seconds since an arbitrary start, enough to compare two clock readings a moment apart.
long seconds_of(const S7ClockRecord& c) {
    return ((static_cast<long>(c.year) * 366 + c.yday) * 24 + c.hour) * 3600L + c.min * 60L + c.sec;
}

TEST_F(PeerRead, ListGivesWhatTheSingleCallsGive) {
    const auto make = [] {
        request_list::Requests r;
        r.area(0x84, kBigBlock, 0, kBigBlockSize)  // three pieces under the 960-byte PDU
            .area(0x81, 0, 5, 2)
            .items({{0x84, kSmallBlock, 0, kSmallBlockSize}, {0x83, 0, 10, 3}, {0x82, 0, 60, 4}})
            .clock()
            .area(0x82, 0, 0, kOutputsSize)
            .status()
            .area(0x84, 99, 0, 4)                                   // no such block
            .area(0x84, kSmallBlock, 10, 10)                        // past the block's end
            .items({{0x84, kBigBlock, 1990, 20}, {0x83, 0, 0, 8}})  // the first past the end
            .area(0x83, 0, 127, 4)
            .area(0x84, kBigBlock, 500, 1500);
        return r;
    };
    request_list::Requests listed = make();
    request_list::Requests single = make();
    int requested = 0;
    int granted = 0;
    ASSERT_EQ(Qb_GetJobs(client_.get(), &requested, &granted), 0);
    EXPECT_EQ(requested, 8);
    EXPECT_EQ(granted, 8) << "the Snap7 server grants the jobs asked for";
    ASSERT_EQ(Qb_ReadList(client_.get(), listed.get(), listed.count(), 60000), 0);
    EXPECT_TRUE(client_.connected());

    Client other;
    ASSERT_EQ(Qb_SetJobs(other.get(), 1), 0);
    ASSERT_EQ(Cli_ConnectTo(other.get(), server_->address().c_str(), 0, 2), 0);
    single.read_singly(other.get());
    for (int i = 0; i < listed.count(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (listed[k].Kind != QbRequestClock) {
            EXPECT_EQ(listed.outcome(k), single.outcome(k)) << "request " << i;
            continue;
        }
        // The clock runs on between the two readings.
        ASSERT_EQ(listed[k].Result, 0);
        ASSERT_EQ(single[k].Result, 0);
        const long apart = seconds_of(*static_cast<const S7ClockRecord*>(single[k].pdata)) -
                           seconds_of(*static_cast<const S7ClockRecord*>(listed[k].pdata));
        EXPECT_GE(apart, 0);
        EXPECT_LE(apart, 10);
    }
    // The comparison counts only if the list met failures and data alike.
    EXPECT_EQ(listed[0].Result, 0);
    EXPECT_EQ(listed[6].Result, 406);
    EXPECT_EQ(listed[7].Result, 403);
}

}  // namespace
}  // namespace peer
