// The addresses of symbol and tag tables in both mnemonics and TIA Portal's form, and the two
// encodings of engineering exports.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "import/encoding.h"
#include "import/symbol_address.h"

namespace pelorin {
namespace {

// A gtest name from a case's text: letters and digits kept, the rest '_', and the index.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char c : std::string(info.param.text)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name + "_" + std::to_string(info.index);
}

using A = SymbolArea;

struct AddressCase {
    const char* text;
    SymbolArea area;
    char size;
    int64_t byte;
    int bit;
    int block;
    const char* block_kind;
};

class AddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, ReadsAreaSizeByteBitAndBlock) {
    const AddressCase& c = GetParam();
    SymbolAddress at;
    at.bit = 99;  // the parser must set every field, not leave what was there
    std::string err;
    ASSERT_TRUE(parse_symbol_address(c.text, &at, &err)) << err;
    EXPECT_EQ(at.area, c.area);
    EXPECT_EQ(at.size, c.size);
    EXPECT_EQ(at.byte, c.byte);
    EXPECT_EQ(at.bit, c.bit);
    EXPECT_EQ(at.block, c.block);
    EXPECT_EQ(at.block_kind, c.block_kind);
}

INSTANTIATE_TEST_SUITE_P(Forms, AddressTest,
                         testing::Values(
                             // German and English bits, with and without the blank, any case.
                             AddressCase{"E 0.0", A::kInput, 'X', 0, 0, -1, ""},
                             AddressCase{"I1.7", A::kInput, 'X', 1, 7, -1, ""},
                             AddressCase{"A 4.1", A::kOutput, 'X', 4, 1, -1, ""},
                             AddressCase{"q 4.1", A::kOutput, 'X', 4, 1, -1, ""},
                             AddressCase{"M 12.3", A::kMerker, 'X', 12, 3, -1, ""},
                             // Bytes, words and double words.
                             AddressCase{"EB 3", A::kInput, 'B', 3, 0, -1, ""},
                             AddressCase{"IW 6", A::kInput, 'W', 6, 0, -1, ""},
                             AddressCase{"ED8", A::kInput, 'D', 8, 0, -1, ""},
                             AddressCase{"ab 1", A::kOutput, 'B', 1, 0, -1, ""},
                             AddressCase{"QW 2", A::kOutput, 'W', 2, 0, -1, ""},
                             AddressCase{"AD 12", A::kOutput, 'D', 12, 0, -1, ""},
                             AddressCase{"MB 0", A::kMerker, 'B', 0, 0, -1, ""},
                             AddressCase{"MW10", A::kMerker, 'W', 10, 0, -1, ""},
                             AddressCase{"MD 20", A::kMerker, 'D', 20, 0, -1, ""},
                             // Wide addresses are kept for the profile writer to refuse by name.
                             AddressCase{"MW 70000", A::kMerker, 'W', 70000, 0, -1, ""},
                             AddressCase{"MD 999999999", A::kMerker, 'D', 999999999, 0, -1, ""},
                             // Peripheral.
                             AddressCase{"PEW 256", A::kPeripheralInput, 'W', 256, 0, -1, ""},
                             AddressCase{"PIB 7", A::kPeripheralInput, 'B', 7, 0, -1, ""},
                             AddressCase{"PID 300", A::kPeripheralInput, 'D', 300, 0, -1, ""},
                             AddressCase{"PAW 256", A::kPeripheralOutput, 'W', 256, 0, -1, ""},
                             AddressCase{"PQB 2", A::kPeripheralOutput, 'B', 2, 0, -1, ""},
                             // TIA Portal.
                             AddressCase{"%I0.0", A::kInput, 'X', 0, 0, -1, ""},
                             AddressCase{"%E0.1", A::kInput, 'X', 0, 1, -1, ""},
                             AddressCase{"%Q4.1", A::kOutput, 'X', 4, 1, -1, ""},
                             AddressCase{"%IW2", A::kInput, 'W', 2, 0, -1, ""},
                             AddressCase{"%AW4", A::kOutput, 'W', 4, 0, -1, ""},
                             AddressCase{"%MD10", A::kMerker, 'D', 10, 0, -1, ""},
                             AddressCase{"%IW64:P", A::kPeripheralInput, 'W', 64, 0, -1, ""},
                             AddressCase{"%q0.3:p", A::kPeripheralOutput, 'X', 0, 3, -1, ""},
                             // Timers, counters, blocks.
                             AddressCase{"T 5", A::kTimer, 0, 5, 0, -1, ""},
                             AddressCase{"%T1", A::kTimer, 0, 1, 0, -1, ""},
                             AddressCase{"C 2", A::kCounter, 0, 2, 0, -1, ""},
                             AddressCase{"Z 2", A::kCounter, 0, 2, 0, -1, ""},
                             AddressCase{"%Z1", A::kCounter, 0, 1, 0, -1, ""},
                             AddressCase{"DB 20", A::kBlock, 0, 20, 0, -1, "DB"},
                             AddressCase{"FB1", A::kBlock, 0, 1, 0, -1, "FB"},
                             AddressCase{"FC 1", A::kBlock, 0, 1, 0, -1, "FC"},
                             AddressCase{"OB 35", A::kBlock, 0, 35, 0, -1, "OB"},
                             AddressCase{"SFB 4", A::kBlock, 0, 4, 0, -1, "SFB"},
                             AddressCase{"SFC 20", A::kBlock, 0, 20, 0, -1, "SFC"},
                             AddressCase{"UDT 1", A::kBlock, 0, 1, 0, -1, "UDT"},
                             AddressCase{"VAT 1", A::kBlock, 0, 1, 0, -1, "VAT"},
                             // Data block elements.
                             AddressCase{"DB20.DBX0.0", A::kDataBlock, 'X', 0, 0, 20, ""},
                             AddressCase{"DB20.DBB1", A::kDataBlock, 'B', 1, 0, 20, ""},
                             AddressCase{"DB20.DBW2", A::kDataBlock, 'W', 2, 0, 20, ""},
                             AddressCase{"DB20.DBD4", A::kDataBlock, 'D', 4, 0, 20, ""},
                             AddressCase{"%DB3.DBX12.7", A::kDataBlock, 'X', 12, 7, 3, ""},
                             AddressCase{"DB 20.DBW 2", A::kDataBlock, 'W', 2, 0, 20, ""},
                             AddressCase{"db5.dbd8", A::kDataBlock, 'D', 8, 0, 5, ""}),
                         case_name<AddressCase>);

struct RefusedCase {
    const char* text;
    const char* err;
};

class RefusedAddressTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAddressTest, SaysWhy) {
    const RefusedCase& c = GetParam();
    SymbolAddress at;
    at.byte = 4711;
    std::string err;
    EXPECT_FALSE(parse_symbol_address(c.text, &at, &err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(at.byte, 4711) << "a refused address leaves the result alone";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedAddressTest,
    testing::Values(RefusedCase{"XW 4", "\"XW 4\" is no address of an S7 symbol"},
                    RefusedCase{"  ", "no address"},
                    RefusedCase{"MW", "\"MW\" is no address of an S7 symbol"},
                    RefusedCase{"IX 0.0", "\"IX 0.0\" is no address of an S7 symbol"},
                    RefusedCase{"MW 10.0", "\"MW 10.0\" is no address of an S7 symbol"},
                    RefusedCase{"E 0.0 x", "\"E 0.0 x\" is no address of an S7 symbol"},
                    RefusedCase{"M 10", "\"M 10\" lacks its bit (byte.bit)"},
                    RefusedCase{"M 0.8", "\"M 0.8\" names a bit beyond 7"},
                    RefusedCase{"M 0.0000000001", "\"M 0.0000000001\" names a bit beyond 7"},
                    RefusedCase{"MW 1234567890",
                                "\"MW 1234567890\" has a number of more than 9 digits"},
                    RefusedCase{"DB 99999999999999999999",
                                "\"DB 99999999999999999999\" has a number of "
                                "more than 9 digits"},
                    RefusedCase{"%MW10:P", "\"%MW10:P\" is no address of an S7 symbol"},
                    RefusedCase{"DB 20:P", "\"DB 20:P\" is no address of an S7 symbol"},
                    RefusedCase{"DB20.DBX0", "\"DB20.DBX0\" lacks its bit (byte.bit)"},
                    RefusedCase{"DB20.DBQ2", "\"DB20.DBQ2\" is no address of an S7 symbol"},
                    RefusedCase{"DB20.", "\"DB20.\" is no address of an S7 symbol"},
                    RefusedCase{"FB1.DBW2", "\"FB1.DBW2\" is no address of an S7 symbol"},
                    RefusedCase{"%%MW2", "\"%%MW2\" is no address of an S7 symbol"}),
    case_name<RefusedCase>);

struct Utf8Case {
    const char* text;
    std::string bytes;
    bool valid;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, IsStrict) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Test,
                         testing::Values(Utf8Case{"empty", "", true},
                                         Utf8Case{"ascii", "Motor 1", true},
                                         Utf8Case{"two_bytes", "F\xC3\xBCllstand", true},
                                         Utf8Case{"euro", "\xE2\x82\xAC", true},
                                         Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", true},
                                         Utf8Case{"highest", "\xF4\x8F\xBF\xBF", true},
                                         Utf8Case{"nul", std::string("a\0b", 3), true},
                                         Utf8Case{"latin1_byte", "F\xFCllstand", false},
                                         Utf8Case{"lone_continuation", "\x80", false},
                                         Utf8Case{"overlong_two", "\xC0\xAF", false},
                                         Utf8Case{"overlong_three", "\xE0\x80\xAF", false},
                                         Utf8Case{"overlong_four", "\xF0\x80\x80\xAF", false},
                                         Utf8Case{"surrogate", "\xED\xA0\x80", false},
                                         Utf8Case{"above_10FFFF", "\xF4\x90\x80\x80", false},
                                         Utf8Case{"lead_F5", "\xF5\x80\x80\x80", false},
                                         Utf8Case{"cut_at_end", "ab\xE2\x82", false},
                                         Utf8Case{"ascii_in_sequence", "\xE2\x41\xAC", false}),
                         [](const testing::TestParamInfo<Utf8Case>& param) {
                             return std::string(param.param.text);
                         });

TEST(TextAsUtf8, KeepsUtf8LessItsByteOrderMark) {
    EXPECT_EQ(text_as_utf8("F\xC3\xBCllstand"), "F\xC3\xBCllstand");
    EXPECT_EQ(text_as_utf8("\xEF\xBB\xBF"
                           "Name;Path"),
              "Name;Path");
    EXPECT_EQ(text_as_utf8("\xEF\xBB\xBF"), "");
}

TEST(TextAsUtf8, ReadsAnythingElseAsWindows1252) {
    // The euro sign, an undefined byte kept as its own code point, the last of 0x80-0x9F,
    // and the top of the page.
    EXPECT_EQ(text_as_utf8("\x80 \x81 \x9F \xFF"), "\xE2\x82\xAC \xC2\x81 \xC5\xB8 \xC3\xBF");
    EXPECT_EQ(text_as_utf8("\x8D\x8F\x90\x9D"), "\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    // One invalid byte makes the whole text Windows-1252, a valid-looking pair included.
    EXPECT_EQ(text_as_utf8("\xC3\xBC=\xFC"), "\xC3\x83\xC2\xBC=\xC3\xBC");
    // A byte order mark before Windows-1252 text is no mark but three characters.
    EXPECT_EQ(text_as_utf8("\xEF\xBB\xBF\xFC"), "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBC");
}

}  // namespace
}  // namespace pelorin
