// Decoding and naming of variables, the bit path and the dump lines.
#include <gtest/gtest.h>

#include <array>

#include "app/scan.h"
#include "output/lines.h"
#include "output/trace.h"
#include "test_support.h"
#include "values/decode.h"
#include "values/naming.h"

namespace pelorin::testing {
namespace {

// Both instantiations below share this fixture: one holds integer rows, the other real rows. A
// ValueCase carries the item text, the raw bytes as the controller sends them and the text
// expected for them.
class Decode : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Decode, ValueText) {
    EXPECT_EQ(value_of(GetParam().item, GetParam().bytes), GetParam().value);
}

// Bytes arrive high byte first, so 0x12 0x34 is 0x1234 = 4660. A word is unsigned (0xFFFE gives
// 65534) and a double word signed (0xFFFFFFFE gives -2), and a keyword of the other width changes
// neither. Bcd takes a hex digit as a decimal one, so 0x1234 gives 1234, and a digit above 9, as
// in 0x4A, turns the whole value into -1.
INSTANTIATE_TEST_SUITE_P(
    Integers, Decode,
    ::testing::Values(ValueCase{"MB8: b", {0xFF}, "255"}, ValueCase{"MB8: b;;Bcd", {0x42}, "42"},
                      ValueCase{"MB8: b;;Bcd", {0x4A}, "-1"},
                      ValueCase{"MW8: w", {0xFF, 0xFE}, "65534"},
                      ValueCase{"MW8: w", {0x12, 0x34}, "4660"},
                      ValueCase{"MW8: w;;Bcd", {0x00, 0x99}, "99"},
                      ValueCase{"MW8: w;;Bcd", {0x12, 0x34}, "1234"},
                      ValueCase{"MW8: w;;DInt", {0xFF, 0xFE}, "65534"},
                      ValueCase{"MD8: d", {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
                      ValueCase{"MD8: d", {0x80, 0x00, 0x00, 0x00}, "-2147483648"},
                      ValueCase{"MD8: d;;Int", {0x7F, 0xFF, 0xFF, 0xFF}, "2147483647"},
                      ValueCase{"MD8: d", {0x00, 0x01, 0x86, 0xA0}, "100000"},
                      ValueCase{"MD8: d;;Bcd", {0x12, 0x34, 0x56, 0x78}, "12345678"},
                      ValueCase{"MD8: d;;Bcd", {0x00, 0x00, 0x0A, 0x01}, "-1"},
                      ValueCase{"MD8: d;;Bcd", {0x00, 0x00, 0x00, 0x00}, "0"}));

// Decimals are cut after the third place, not rounded: 3.14159 becomes 3.141 and -123.45, stored
// as -123.449997, becomes -123.449. A shorter fraction is not padded, so 0.25 stays 0.25, and
// whole numbers show no point. A nonzero magnitude too small for three places shows as 0.000,
// while minus zero shows as a plain 0. The bit pattern 7F800001 gives -1 and not NAN.
INSTANTIATE_TEST_SUITE_P(
    Reals, Decode,
    ::testing::Values(ValueCase{"MD8: r;;Real", {0x42, 0xC8, 0x00, 0x00}, "100"},
                      ValueCase{"MD8: r;;Real", {0x3E, 0x80, 0x00, 0x00}, "0.25"},
                      ValueCase{"MD8: r;;Real", {0x3F, 0x8C, 0xCC, 0xCD}, "1.100"},
                      ValueCase{"MD8: r;;Real", {0x40, 0x49, 0x0F, 0xDB}, "3.141"},
                      ValueCase{"MD8: r;;Real", {0xC2, 0xF6, 0xE6, 0x66}, "-123.449"},
                      ValueCase{"MD8: r;;Real", {0xC7, 0xF1, 0x20, 0x5A}, "-123456.703"},
                      ValueCase{"MD8: r;;Real", {0x7F, 0x80, 0x00, 0x00}, "INF"},
                      ValueCase{"MD8: r;;Real", {0xFF, 0x80, 0x00, 0x00}, "-INF"},
                      ValueCase{"MD8: r;;Real", {0x7F, 0xC0, 0x00, 0x00}, "NAN"},
                      ValueCase{"MD8: r;;Real", {0xFF, 0xC0, 0x00, 0x00}, "-NAN"},
                      ValueCase{"MD8: r;;Real", {0x7F, 0x80, 0x00, 0x01}, "-1"},
                      ValueCase{"MD8: r;;Real", {0x80, 0x00, 0x00, 0x00}, "0"},
                      ValueCase{"MD8: r;;Real", {0x39, 0x00, 0xF9, 0x90}, "0.000"},
                      ValueCase{"MD8: r;;Real", {0xBA, 0x83, 0x12, 0x6F}, "-0.001"},
                      // Magnitudes beyond fixed notation's usual range keep every digit.
                      ValueCase{"MD8: r;;Real", {0x60, 0xAD, 0x78, 0xEC}, "100000002004088000000"},
                      ValueCase{"MD8: r;;Real",
                                {0x7F, 0x7F, 0xFF, 0xFF},
                                "340282346638529000000000000000000000000"},
                      ValueCase{"MD8: r;;Real", {0x58, 0x63, 0x5F, 0xA9}, "999999986991104"},
                      ValueCase{"MD8: r;;Real", {0x00, 0x00, 0x00, 0x01}, "0.000"},
                      ValueCase{"MD8: r;;Real", {0x47, 0xC3, 0x50, 0x00}, "100000"}));

TEST(RealText, FifteenSignificantDigitsBeforeTheCut) {
    // Shown through a long decimal tail: 1.10000002384186 has 15 digits.
    const uint8_t bytes[4] = {0x3F, 0x8C, 0xCC, 0xCD};
    // The comparison allows a few units in the last place, which is enough to prove the byte order
    // before the text is looked at.
    EXPECT_FLOAT_EQ(real_from_bytes(bytes), 1.1f);
    // The zeros come from the long tail: 1.10000002384186 cut after three decimals is 1.100. A
    // shortest form of the float would be 1.1 and would give a different text.
    EXPECT_EQ(real_text(bytes), "1.100");
}

// The size is the letter behind the area in the address: B for a byte, W for a word, D for a
// double word. It limits which types a keyword can select.
struct TypeCase {
    const char* item;
    char size;
    DataType type;
};

TEST(ChooseType, KeywordsCountBehindASemicolonAndBeforeABlankOrTheEnd) {
    // A keyword counts when a semicolon stands right before it and a blank or the end right after
    // it, so in "Flow;Real;m3" the Real is ignored and in ";Bcd;Real" the last one wins. Case
    // matters: BCD and Dint select nothing. Real needs a double word, Bcd fits the three sizes,
    // and without a usable keyword the size decides: kDInt for D, kInt for B and W.
    for (const TypeCase& c : {
             TypeCase{"MW10: Level;l;Real", 'W', DataType::kInt},
             TypeCase{"MD4: Flow;Real;m3", 'D', DataType::kDInt},
             TypeCase{"MD8: Energy;kWh;Bcd;Real", 'D', DataType::kReal},
             TypeCase{"MD8: Energy;kWh;Real;Bcd", 'D', DataType::kBcd},
             TypeCase{"MB3: Mode;;BCD", 'B', DataType::kInt},
             TypeCase{"MB3: Mode;;Bcd", 'B', DataType::kBcd},
             TypeCase{"MB3: Mode;;Real", 'B', DataType::kInt},
             TypeCase{"MW3: Mode;;Bcd;Int", 'W', DataType::kInt},
             TypeCase{"MW3: Mode;;Int;Bcd", 'W', DataType::kBcd},
             TypeCase{"MW3: Mode;;Dint", 'W', DataType::kInt},
             TypeCase{"MD3: Mode;;Int", 'D', DataType::kDInt},
             TypeCase{"MD3: Mode;;Bcd extra", 'D', DataType::kBcd},
             TypeCase{"MD3: Mode", 'D', DataType::kDInt},
         }) {
        // The item is streamed because the rows share this one assertion, and the types alone
        // would not tell which row failed.
        EXPECT_EQ(choose_type(c.item, c.size), c.type) << c.item;
    }
}

// A block of -1 means that no data block is given. The prefix is what the caller wants in front of
// the name, and it may be empty even when a block is set.
struct NamingCase {
    const char* item;
    DataType type;
    int32_t block;
    const char* prefix;
    const char* name;
    const char* unit;
};

TEST(NameChannel, NameBeforeTheFirstSemicolonUnitBehindIt) {
    // The unit is the field behind the first semicolon, even if it is a keyword (Real) or empty.
    // With no semicolon the type's name takes its place. A block number drops the item's first
    // letter before the prefix goes in front: "DW4: Flow" becomes "W4: Flow" and then "DB5.DBW4:
    // Flow". With an empty prefix "MW10" is left as "W10".
    for (const NamingCase& c : {
             NamingCase{"MW10: Tank level;l;Int", DataType::kInt, -1, "", "MW10: Tank level", "l"},
             NamingCase{"MW12: Pump state", DataType::kInt, -1, "", "MW12: Pump state", "Int"},
             NamingCase{"MD20: Counter", DataType::kDInt, -1, "", "MD20: Counter", "DInt"},
             NamingCase{"MD24: Flow;Real", DataType::kReal, -1, "", "MD24: Flow", "Real"},
             NamingCase{"MB3: Mode;;Bcd", DataType::kBcd, -1, "", "MB3: Mode", ""},
             NamingCase{"DW4: Flow;m3/h;Int", DataType::kInt, 5, "DB5.DB", "DB5.DBW4: Flow",
                        "m3/h"},
             NamingCase{"MW10: Tank level;l;Int", DataType::kInt, 5, "", "W10: Tank level", "l"},
         }) {
        const ChannelNaming n = name_channel(c.item, c.type, c.block, c.prefix);
        EXPECT_EQ(n.name, c.name) << c.item;
        EXPECT_EQ(n.unit, c.unit) << c.item;
    }
}

// --- whole reads: trace lines, bits and data blocks -------------------------------

TEST(ReadVariable, DataBlockEntryTracesTheBlockAndNamesTheChannel) {
    Installation site;
    // Eight bytes make byte 7 the last one of the block, so the read ends exactly at its end. 0x2A
    // is the 42 expected in the document.
    site.plc.blocks[5] = {0, 0, 0, 0, 0, 0, 0, 0x2A};
    // The block number comes in as the last argument. The item text holds just the address inside
    // the block.
    const Scanned r = scan_items(site, {"DB7: Status;;Int"}, 5);
    EXPECT_EQ(r.trace, crlf({"12:34:56 Get DBase=5,DB: Start=7, Items=1, Size=1",
                             "12:34:56 DMP 2A  .. .. .. .. .. .. .. .. .. .. .. .. .."}));
    EXPECT_EQ(r.document, crlf({"", "<Result><Channel>DB5.DBB7: Status</Channel>",
                                "<Value>42</Value></Result>"}));
}

// The area letter M decides what is read even when a block number is given. The number changes the
// channel's name alone, from MW10 to W10.
TEST(ReadVariable, MerkersWithABlockNumberReadTheMerkersAndDropTheFirstLetter) {
    Installation site;
    // Twelve bytes end with 10 and 11, the word asked for. The 9 goes into byte 11, the low one,
    // so the dump shows 00 09.
    site.plc.areas['M'] = std::vector<uint8_t>(12, 0);
    site.plc.areas['M'][11] = 9;
    const Scanned r = scan_items(site, {"MW10: Tank level;l;Int"}, 5);
    EXPECT_EQ(r.trace, crlf({"12:34:56 Get MW: Start=10, Items=2, Size=2",
                             "12:34:56 DMP 00 09  .. .. .. .. .. .. .. .. .. .. .. .."}));
    EXPECT_NE(r.document.find("<Channel>W10: Tank level</Channel>"), std::string::npos);
    // The call log proves the area: one merker read of two bytes from 10 and no block read,
    // between creating the client and destroying it.
    EXPECT_EQ(site.plc.calls,
              (std::vector<std::string>{"Create", "MBRead(10,2)", "Destroy(24301)"}));
}

TEST(ReadVariable, FailedReadIsAnEntryAndTheNextIsRead) {
    Installation site;
    // With two input bytes, EB1 and EB0 fit but ED1 needs bytes 1 to 4 and runs past the end. That
    // makes the middle one of the three items fail.
    site.plc.areas['E'] = {0xAB, 0xCD};
    const Scanned r = scan_items(site, {"EB1: a", "ED1: b", "EB0: c"});
    // A failed read leaves its Get line followed by the error in place of a dump, and the item
    // after it is still read over the same client.
    EXPECT_EQ(r.trace, crlf({"12:34:56 Get EB: Start=1, Items=1, Size=1",
                             "12:34:56 DMP CD  .. .. .. .. .. .. .. .. .. .. .. .. ..",
                             "12:34:56 Get ED: Start=1, Items=4, Size=4",
                             "12:34:56 SPS ED-Read --> SPS CPU : Address out of range",
                             "12:34:56 Get EB: Start=0, Items=1, Size=1",
                             "12:34:56 DMP AB  .. .. .. .. .. .. .. .. .. .. .. .. .."}));
    // The error flag stays set although the last item was read well.
    EXPECT_TRUE(r.error);
    EXPECT_NE(r.document.find("<Text>ED-Read: SPS CPU : Address out of range</Text>"),
              std::string::npos);
}

// The byte is the one the bit is taken from, and db is -1 for items outside a data block. An empty
// unit stands for one the item leaves blank, which the document shows as #.
struct BitCase {
    const char* item;
    int32_t db;
    uint8_t byte;
    const char* name;
    const char* value;
    const char* unit;
};

// Bit n has the value 2 to the n: 0x02 sets bit 1, 0x40 bit 6 and 0x80 bit 7. Names lose the X
// outside data blocks (MX0.1 becomes M0.1) but keep it inside (DBX0.6). Here the unit is the whole
// rest behind the first semicolon, so "open;x" stays in one piece, and State stands in when there
// is no semicolon.
TEST(ReadVariable, BitsLeastSignificantFirstWithStateUnit) {
    for (const BitCase& c : {
             BitCase{"MX0.1: Door", -1, 0x02, "M0.1: Door", "1", "State"},
             BitCase{"MX0.0: Door", -1, 0x02, "M0.0: Door", "0", "State"},
             BitCase{"EX0.7: Top;open;x", -1, 0x80, "E0.7: Top", "1", "open;x"},
             BitCase{"AX0.3: Lamp;", -1, 0x08, "A0.3: Lamp", "1", ""},
             BitCase{"DX0.6: Valve", 5, 0x40, "DB5.DBX0.6: Valve", "1", "State"},
         }) {
        SCOPED_TRACE(c.item);
        Installation site;
        // The same byte is put into the three areas and into block 5, so one set-up serves each
        // row whatever its address.
        site.plc.areas = {{'E', {c.byte}}, {'A', {c.byte}}, {'M', {c.byte}}};
        site.plc.blocks[5] = {c.byte};
        const Scanned r = scan_items(site, {c.item}, c.db, InstallKind::kContext);
        const std::string unit = *c.unit ? c.unit : "#";
        EXPECT_EQ(r.document, crlf({"ConText." + channel_key(c.name) + " " + c.value + ", <" +
                                    c.name + " (" + unit + ")>"}));
    }
}

TEST(HexDump, SixteenBytesMakeOneLineAndSeventeenTwo) {
    Installation site;
    TraceLog trace(site.env);
    ASSERT_TRUE(trace.open(site.dir + "/Profiler.Trc"));
    std::array<uint8_t, 17> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Multiples of 17 give bytes with two equal hex digits, 00 to FF, which are easy to check
        // by eye. The seventeenth is 16 * 17 = 272 = 0x110, cut to 0x10.
        bytes[i] = static_cast<uint8_t>(i * 17);
    }
    hex_dump(trace, bytes.data(), 16);
    hex_dump(trace, bytes.data(), 17);
    hex_dump(trace, bytes.data(), 15);
    hex_dump(trace, bytes.data(), 14);
    // The log is closed before its text is read back, so that what it wrote is in the file.
    trace.close();
    const std::string sixteen = "DMP 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF ";
    // Four calls make five lines, because 17 bytes fill one line and carry one byte over. That
    // rest is padded with dots, while rows of 14 and 15 bytes end without any. Each printed byte
    // is followed by a blank, also at the end of a line.
    EXPECT_EQ(site.trace_text(), crlf({"12:34:56 " + sixteen, "12:34:56 " + sixteen,
                                       "12:34:56 DMP 10  .. .. .. .. .. .. .. .. .. .. .. .. ..",
                                       "12:34:56 DMP 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE ",
                                       "12:34:56 DMP 00 11 22 33 44 55 66 77 88 99 AA BB CC DD "}));
}

}  // namespace
}  // namespace pelorin::testing
