// Reads of every area through the library from the Snap7 server, compared with the bytes the
// server was given.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "peer_process.hpp"
#include "peer_support.hpp"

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

// The library asks for a 480-byte PDU and Snap7 grants it, leaving 462 data bytes per answer:
// sizes around that and the whole 2,000-byte block cover one answer, one split and several.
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

}  // namespace
}  // namespace peer
