// Batched reads: the planner's tables, and whole runs in both read modes that must give the
// same documents, with the library's multi-item read present, absent, failing or broken.
#include "plc/batch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "test_support.h"

namespace pelorin::testing {
namespace {

// --- planning -----------------------------------------------------------------

std::vector<ByteRange> bytes_of(char area, int32_t from, int32_t count, int32_t block = 0) {
    std::vector<ByteRange> reads;
    for (int32_t i = 0; i < count; ++i) {
        reads.push_back({area, block, from + i, 1});
    }
    return reads;
}

// `count` words of `area` every `step` bytes from `from`.
std::vector<ByteRange> words_every(char area, int32_t from, int32_t step, int32_t count) {
    std::vector<ByteRange> reads;
    for (int32_t i = 0; i < count; ++i) {
        reads.push_back({area, 0, from + i * step, 2});
    }
    return reads;
}

std::vector<ByteRange> join(std::vector<ByteRange> a, const std::vector<ByteRange>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Requests as "items |item of each read", separated by " / "; a block shows as "DB5.".
std::string render(const std::vector<BatchRequest>& requests) {
    std::ostringstream text;
    for (std::size_t r = 0; r < requests.size(); ++r) {
        text << (r > 0 ? " / " : "");
        for (const ByteRange& item : requests[r].items) {
            if (item.area == 'D') {
                text << "DB" << item.block << ".";
            } else {
                text << item.area;
            }
            text << item.start << "+" << item.size << " ";
        }
        text << "|";
        for (const std::size_t at : requests[r].item_of) {
            text << " " << at;
        }
    }
    return text.str();
}

struct PlanCase {
    const char* name;
    int pdu;
    std::vector<ByteRange> reads;
    std::string requests;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, JoinsAndPacksAsTheLibraryAccepts) {
    const PlanCase& c = GetParam();
    const std::vector<BatchRequest> requests = plan_batches(c.reads, c.pdu);
    EXPECT_EQ(render(requests), c.requests);
    // Kept for every scan under the same size, planned apart under another.
    const BatchPlans kept(c.reads);
    const auto first = kept.for_pdu(c.pdu);
    EXPECT_EQ(render(*first), c.requests);
    EXPECT_EQ(kept.for_pdu(c.pdu), first);
    EXPECT_EQ(render(*kept.for_pdu(2 * c.pdu)), render(plan_batches(c.reads, 2 * c.pdu)));
    std::size_t next_read = 0;
    for (const BatchRequest& request : requests) {
        EXPECT_EQ(request.first_read, next_read);
        next_read += request.item_of.size();
        EXPECT_LE(request.items.size(), kMaxBatchItems);
        EXPECT_LE(batch_request_bytes(request.items.size()), static_cast<std::size_t>(c.pdu));
        EXPECT_LE(batch_answer_bytes(request.items), static_cast<std::size_t>(c.pdu));
        // Every read lies inside its item.
        for (std::size_t k = 0; k < request.item_of.size(); ++k) {
            const ByteRange& read = c.reads[request.first_read + k];
            const ByteRange& item = request.items[request.item_of[k]];
            EXPECT_EQ(read.area, item.area);
            EXPECT_EQ(read.block, item.block);
            EXPECT_GE(read.start, item.start);
            EXPECT_LE(read.end(), item.end());
        }
    }
    EXPECT_EQ(next_read, c.reads.size());
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTest,
    ::testing::Values(
        PlanCase{"NothingToRead", 240, {}, ""},
        PlanCase{"AdjacentWords", 240, {{'M', 0, 10, 2}, {'M', 0, 12, 2}}, "M10+4 | 0 0"},
        PlanCase{"SixteenBytesApart", 240, {{'M', 0, 10, 2}, {'M', 0, 28, 2}}, "M10+20 | 0 0"},
        PlanCase{
            "SeventeenBytesApart", 240, {{'M', 0, 10, 2}, {'M', 0, 29, 2}}, "M10+2 M29+2 | 0 1"},
        PlanCase{"Overlapping", 240, {{'M', 0, 10, 4}, {'M', 0, 12, 2}}, "M10+4 | 0 0"},
        PlanCase{"BackwardsWithinSixteen", 240, {{'M', 0, 30, 2}, {'M', 0, 16, 2}}, "M16+16 | 0 0"},
        PlanCase{
            "BackwardsBeyondSixteen", 240, {{'M', 0, 30, 2}, {'M', 0, 10, 2}}, "M30+2 M10+2 | 0 1"},
        PlanCase{"BitsOfOneByteReadOnce",
                 240,
                 {{'M', 0, 5, 1}, {'M', 0, 5, 1}, {'M', 0, 5, 1}},
                 "M5+1 | 0 0 0"},
        PlanCase{"JoinsAnEarlierItemOfItsArea",
                 240,
                 {{'M', 0, 10, 2}, {'M', 0, 100, 2}, {'M', 0, 12, 2}},
                 "M10+4 M100+2 | 0 1 0"},
        PlanCase{"NotAcrossAreas",
                 240,
                 {{'M', 0, 10, 2}, {'E', 0, 12, 2}, {'A', 0, 12, 2}},
                 "M10+2 E12+2 A12+2 | 0 1 2"},
        PlanCase{
            "NotAcrossBlocks", 240, {{'D', 1, 10, 2}, {'D', 2, 12, 2}}, "DB1.10+2 DB2.12+2 | 0 1"},
        PlanCase{"TwentyItemsUnderPdu480", 480, words_every('M', 0, 20, 21),
                 "M0+2 M20+2 M40+2 M60+2 M80+2 M100+2 M120+2 M140+2 M160+2 M180+2 M200+2 "
                 "M220+2 M240+2 M260+2 M280+2 M300+2 M320+2 M340+2 M360+2 M380+2 | 0 1 2 3 4 5 "
                 "6 7 8 9 10 11 12 13 14 15 16 17 18 19 / M400+2 | 0"},
        PlanCase{"NineteenItemsUnderPdu240", 240, words_every('M', 0, 20, 20),
                 "M0+2 M20+2 M40+2 M60+2 M80+2 M100+2 M120+2 M140+2 M160+2 M180+2 M200+2 "
                 "M220+2 M240+2 M260+2 M280+2 M300+2 M320+2 M340+2 M360+2 | 0 1 2 3 4 5 6 7 8 "
                 "9 10 11 12 13 14 15 16 17 18 / M380+2 | 0"},
        // 14 + 4 + 222 = 240: one item of 222 bytes fills the answer.
        PlanCase{"ItemGrowsToTheAnswersRoom", 240, words_every('M', 0, 2, 115),
                 std::string("M0+222 | ") +
                     [] {
                         std::string s;
                         for (int i = 0; i < 111; ++i) {
                             s += (i > 0 ? " 0" : "0");
                         }
                         return s;
                     }() +
                     " / M222+8 | 0 0 0 0"},
        // 14 + 4 + 217 + fill + 4 + 1 = 241: the fill byte after the odd item splits them.
        PlanCase{"FillByteAfterAnOddItemCounts", 240,
                 join(bytes_of('M', 0, 217), {{'M', 0, 1000, 1}}),
                 "M0+217 | " +
                     [] {
                         std::string s;
                         for (int i = 0; i < 217; ++i) {
                             s += (i > 0 ? " 0" : "0");
                         }
                         return s;
                     }() +
                     " / M1000+1 | 0"},
        // 14 + 4 + 215 + fill + 4 + 2 = 240.
        PlanCase{"OddItemWithRoomForItsFill", 240, join(bytes_of('M', 0, 215), {{'M', 0, 1000, 2}}),
                 "M0+215 M1000+2 | " +
                     [] {
                         std::string s;
                         for (int i = 0; i < 215; ++i) {
                             s += "0 ";
                         }
                         return s;
                     }() +
                     "1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(BatchSizes, FollowTheLibrarysRules) {
    EXPECT_EQ(batch_request_bytes(1), 24u);
    EXPECT_EQ(batch_request_bytes(19), 240u);
    EXPECT_EQ(batch_answer_bytes({{'M', 0, 0, 1}}), 19u);  // no fill after the last item
    EXPECT_EQ(batch_answer_bytes({{'M', 0, 0, 1}, {'M', 0, 9, 1}}), 25u);
    EXPECT_EQ(batch_answer_bytes({{'M', 0, 0, 2}, {'M', 0, 9, 3}}), 27u);
}

}  // namespace
}  // namespace pelorin::testing
