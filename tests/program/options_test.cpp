// Variable options: Siemens types, exact scaling, PRTG's channel settings in
// the XML flavour, and the errors of options that cannot be used.
#include "values/options.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/decimal.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// Checks how variable options change what is read and printed, by comparing output as exact text.
// Most cases are data: an item line and raw bytes go through value_of or output_of, and one test
// body per fixture compares the result with the expected value, channel lines or error entry. The
// decimal arithmetic behind scaling is also tested directly. LongLine instead writes a profile
// into an Installation and performs whole runs, because the length limits and the selection of
// lines show only there. Within it the controller's memory must be filled before run_lines is
// called.
class TypedValue : public ::testing::TestWithParam<ValueCase> {};

// The comparison is between strings, so formatting counts as well as the number: "1.100" and "1.1"
// would be different results. Every suite instantiated for TypedValue below runs through this one
// body.
TEST_P(TypedValue, ValueText) {
    EXPECT_EQ(value_of(GetParam().item, GetParam().bytes), GetParam().value);
}

// The same byte is read with and without a sign: 0xFF is 255 as Byte or USInt but 255 - 256 = -1
// as SInt. 0x80 and 0x7F are the two ends of the signed range. Type names are accepted in mixed
// and in upper case; all lower case is an error, see the Options suite.
INSTANTIATE_TEST_SUITE_P(Bytes, TypedValue,
                         ::testing::Values(ValueCase{"MB8: b;Type=Byte", {0xFF}, "255"},
                                           ValueCase{"MB8: b;Type=BYTE", {0x00}, "0"},
                                           ValueCase{"MB8: b;Type=USInt", {0xFF}, "255"},
                                           ValueCase{"MB8: b;Type=SInt", {0x80}, "-128"},
                                           ValueCase{"MB8: b;Type=SINT", {0xFF}, "-1"},
                                           ValueCase{"MB8: b;Type=SInt", {0x7F}, "127"}));

// Words arrive high byte first: {0xFF, 0xFB} is 65531, and 65531 - 65536 = -5; swapped bytes would
// give -1025. The Bcd case uses 0xFFFE because its digits are not valid BCD, which would read as
// -1, so the expected -2 proves that Type=Int decided.
INSTANTIATE_TEST_SUITE_P(Words, TypedValue,
                         ::testing::Values(ValueCase{"MW8: w;Type=Word", {0xFF, 0xFF}, "65535"},
                                           ValueCase{"MW8: w;Type=UInt", {0x80, 0x00}, "32768"},
                                           ValueCase{"MW8: w;Type=Int", {0x80, 0x00}, "-32768"},
                                           ValueCase{"MW8: w;Type=INT", {0xFF, 0xFB}, "-5"},
                                           ValueCase{"MW8: w;Type=Int", {0x7F, 0xFF}, "32767"},
                                           // The keywords are ignored once Type= decides.
                                           ValueCase{"MW8: w;;Bcd;Type=Int", {0xFF, 0xFE}, "-2"}));

// The Real cases are IEEE 754 single bit patterns: 0x42C80000 is 100 and is written without
// decimals, 0x3F8CCCCD is 1.1 and gets three. 0x7F800001 has all exponent bits set and a nonzero
// fraction, so it is a NaN, which is reported as -1. 0x80000000 tells the unsigned types from
// DInt.
INSTANTIATE_TEST_SUITE_P(
    DoubleWords, TypedValue,
    ::testing::Values(ValueCase{"MD8: d;Type=DWord", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
                      ValueCase{"MD8: d;Type=UDInt", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
                      ValueCase{"MD8: d;Type=UDINT", {0x80, 0x00, 0x00, 0x00}, "2147483648"},
                      ValueCase{"MD8: d;Type=DInt", {0x80, 0x00, 0x00, 0x00}, "-2147483648"},
                      ValueCase{"MD8: d;Type=Real", {0x42, 0xC8, 0x00, 0x00}, "100"},
                      ValueCase{"MD8: d;Type=Real", {0x3F, 0x8C, 0xCC, 0xCD}, "1.100"},
                      ValueCase{"MD8: d;Type=REAL", {0x7F, 0x80, 0x00, 0x01}, "-1"}));

// Time: signed milliseconds, written as exact seconds.
INSTANTIATE_TEST_SUITE_P(
    Times, TypedValue,
    ::testing::Values(ValueCase{"MD8: t;Type=Time", {0x80, 0x00, 0x00, 0x00}, "-2147483.648"},
                      ValueCase{"MD8: t;Type=Time", {0x7F, 0xFF, 0xFF, 0xFF}, "2147483.647"},
                      ValueCase{"MD8: t;Type=Time", {0xFF, 0xFF, 0xFA, 0x24}, "-1.5"},
                      ValueCase{"MD8: t;Type=TIME", {0x00, 0x00, 0x03, 0xE8}, "1"},
                      ValueCase{"MD8: t;Type=Time", {0xFF, 0xFF, 0xFF, 0xFF}, "-0.001"},
                      ValueCase{"MD8: t;Type=Time", {0x00, 0x00, 0x00, 0x00}, "0"}));

// S5Time: bits 13-12 the time base, three BCD digits, bits 15-14 ignored.
INSTANTIATE_TEST_SUITE_P(S5Times, TypedValue,
                         ::testing::Values(ValueCase{"MW8: s;Type=S5Time", {0x01, 0x27}, "1.27"},
                                           ValueCase{"MW8: s;Type=S5Time", {0x11, 0x27}, "12.7"},
                                           ValueCase{"MW8: s;Type=S5Time", {0x21, 0x27}, "127"},
                                           ValueCase{"MW8: s;Type=S5TIME", {0x31, 0x27}, "1270"},
                                           ValueCase{"MW8: s;Type=S5Time", {0xC1, 0x27}, "1.27"},
                                           ValueCase{"MW8: s;Type=S5Time", {0x29, 0x99}, "999"},
                                           ValueCase{"MW8: s;Type=S5Time", {0x00, 0x00}, "0"},
                                           ValueCase{"MW8: s;Type=S5Time", {0x01, 0x2A}, "-1"},
                                           ValueCase{"MW8: s;Type=S5Time", {0x0A, 0x00}, "-1"}));

// 0x08 has only bit 3 set and 0xF7 has every bit except 3, so a read of the wrong bit fails in
// both cases. The last case shows that a bit takes part in the arithmetic without any Type: 1 + 10
// = 11.
INSTANTIATE_TEST_SUITE_P(Bits, TypedValue,
                         ::testing::Values(ValueCase{"MX8.3: b;Type=Bool", {0x08}, "1"},
                                           ValueCase{"MX8.3: b;Type=BOOL", {0xF7}, "0"},
                                           ValueCase{"MX8.0: b;Offset=10", {0x01}, "11"}));

// Exact decimal results, never a binary rounding error, never "-0".
INSTANTIATE_TEST_SUITE_P(
    Scaling, TypedValue,
    ::testing::Values(ValueCase{"MW8: t;Type=Int;Scale=0.1", {0x00, 0xD7}, "21.5"},
                      ValueCase{"MW8: t;Type=Int;Scale=0.1", {0xFF, 0xFB}, "-0.5"},
                      ValueCase{"MW8: t;Type=Int;Scale=-0.1", {0x00, 0xD7}, "-21.5"},
                      ValueCase{"MW8: t;Type=Int;Scale=-0.1", {0xFF, 0xFB}, "0.5"},
                      ValueCase{"MW8: t;Type=Int;Scale=0.1;Offset=-21.5", {0x00, 0xD7}, "0"},
                      ValueCase{"MW8: t;Type=Int;Scale=-1", {0x00, 0x00}, "0"},
                      ValueCase{"MW8: t;Scale=0.25", {0x00, 0x04}, "1"},
                      ValueCase{"MW8: t;Scale=0.3", {0x00, 0x03}, "0.9"},
                      ValueCase{"MW8: t;Offset=0.001", {0x00, 0x00}, "0.001"},
                      ValueCase{"MW8: t;Offset=-273.15", {0x00, 0x64}, "-173.15"},
                      ValueCase{"MW8: t;Scale=2;Offset=-0.5", {0x00, 0x00}, "-0.5"},
                      ValueCase{"MW8: t;Scale=1.000;Offset=0.000", {0x00, 0x07}, "7"},
                      ValueCase{"MD8: u;Type=UDInt;Scale=0.000000000000001",
                                {0xFF, 0xFF, 0xFF, 0xFF},
                                "0.000004294967295"},
                      ValueCase{"MD8: u;Type=UDInt;Scale=123456789012345",
                                {0xFF, 0xFF, 0xFF, 0xFF},
                                "530242871153737126256775"},
                      ValueCase{"MD8: u;Type=DInt;Scale=-999999999999999;Offset=-0.000000000000001",
                                {0x80, 0x00, 0x00, 0x00},
                                "2147483647999997852516351.999999999999999"},
                      ValueCase{
                          "MD8: t;Type=Time;Scale=2;Offset=0.5", {0xFF, 0xFF, 0xFA, 0x24}, "-2.5"},
                      ValueCase{"MW8: s;Type=S5Time;Scale=10", {0x01, 0x2A}, "-1"},
                      ValueCase{"MW8: s;Type=S5Time;Offset=1", {0x31, 0x27}, "1271"},
                      ValueCase{"MW8: b;Bcd;Scale=2", {0x00, 0x12}, "24"},
                      ValueCase{"MW8: b;Bcd;Scale=2", {0x0A, 0x00}, "-1"},
                      // A key given twice: the last one counts; blanks around a value do not.
                      ValueCase{"MW8: t;Scale=2;Scale= 0.5 ", {0x00, 0x0A}, "5"}));

// A Real is scaled in double and written by the Real rules.
INSTANTIATE_TEST_SUITE_P(
    RealScaling, TypedValue,
    ::testing::Values(ValueCase{"MD8: r;Type=Real;Scale=0.1", {0x42, 0xC8, 0x00, 0x00}, "10"},
                      ValueCase{"MD8: r;Type=Real;Scale=10", {0x3F, 0x8C, 0xCC, 0xCD}, "11.000"},
                      ValueCase{"MD8: r;Type=Real;Scale=2", {0xBF, 0x80, 0x00, 0x00}, "-2"},
                      ValueCase{"MD8: r;Type=Real;Offset=-100", {0x42, 0xC8, 0x00, 0x00}, "0"},
                      ValueCase{"MD8: r;Type=Real;Scale=-1", {0x7F, 0x80, 0x00, 0x00}, "-INF"},
                      ValueCase{"MD8: r;Type=Real;Scale=3", {0x7F, 0x80, 0x00, 0x01}, "-1"},
                      // ";Real;Scale=" counts as Real: the option is out before the keywords.
                      ValueCase{"MD8: r;Real;Scale=0.5", {0x42, 0xC8, 0x00, 0x00}, "50"},
                      // ";Real;m3" still does not: the double word stays a DInt.
                      ValueCase{"MD8: r;Real;m3;Scale=1", {0xFF, 0xFF, 0xFF, 0xFE}, "-2"}));

// --- XML channel settings ----------------------------------------------------

struct DocumentCase {
    // Doubles as the label of the case in failure output, through PrintTo.
    const char* item;
    // The memory from byte 8 on, high byte first, since the items here all start at address 8.
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;  // the channel's lines in the XML flavour
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DocumentCase. Without it a failing case would be printed as the raw bytes of the struct,
// pointers included, which tells nobody which item failed.
void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.item;
}

// Empty, but needed as a type of its own: GoogleTest ties the parameter type and the instantiated
// cases to the fixture class.
class ChannelDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ChannelDocument, Lines) {
    // A channel block is preceded by an empty line in the output. It is added here so that the
    // cases list just the channel's own lines.
    std::vector<std::string> lines = {""};
    lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(output_of({GetParam().item}, GetParam().bytes), crlf(lines));
}

// Float follows from the options and not from the value: 10 * 0.1 is the whole number 1, yet Scale
// makes the channel a Float. LimitMode appears as soon as one limit is given, and LimitMinError=0
// counts as given. Unit=Temperature replaces the field "C", while Unit=Custom keeps the field as
// CustomUnit. The order of the lines is part of what is compared.
INSTANTIATE_TEST_SUITE_P(
    Xml, ChannelDocument,
    ::testing::Values(
        // Every setting, given out of order, comes in PRTG's order.
        DocumentCase{
            "MW8: Tank;C;ValueLookup=my.lookup;LimitWarningMsg=warm;LimitErrorMsg=too "
            "hot;LimitMinError=-10;LimitMinWarning=5;LimitMaxWarning=80.5;"
            "LimitMaxError=90;Unit=Temperature;Scale=0.1;Type=Int",
            {0x00, 0xD7},
            {"<Result><Channel>MW8: Tank</Channel>", "<Unit>Temperature</Unit>", "<Float>1</Float>",
             "<LimitMaxError>90</LimitMaxError>", "<LimitMaxWarning>80.5</LimitMaxWarning>",
             "<LimitMinWarning>5</LimitMinWarning>", "<LimitMinError>-10</LimitMinError>",
             "<LimitErrorMsg>too hot</LimitErrorMsg>", "<LimitWarningMsg>warm</LimitWarningMsg>",
             "<LimitMode>1</LimitMode>", "<ValueLookup>my.lookup</ValueLookup>",
             "<Value>21.5</Value></Result>"}},
        // An option as the first field: the unit is the first field left.
        DocumentCase{
            "MW8: Tank;Scale=0.1;l;m3",
            {0x00, 0x0A},
            {"<Result><Channel>MW8: Tank</Channel>", "<Unit>Custom</Unit>",
             "<CustomUnit>l</CustomUnit>", "<Float>1</Float>", "<Value>1</Value></Result>"}},
        // No field left: no unit, not even the type's name.
        DocumentCase{"MW8: Tank;Type=UInt",
                     {0x00, 0x0A},
                     {"<Result><Channel>MW8: Tank</Channel>", "<Value>10</Value></Result>"}},
        DocumentCase{"MW8: Tank;%;Unit=Custom;LimitMinError=0",
                     {0x00, 0x0A},
                     {"<Result><Channel>MW8: Tank</Channel>", "<Unit>Custom</Unit>",
                      "<CustomUnit>%</CustomUnit>", "<LimitMinError>0</LimitMinError>",
                      "<LimitMode>1</LimitMode>", "<Value>10</Value></Result>"}},
        // Messages alone do not switch the limit mode on; an empty message is not given.
        DocumentCase{"MW8: Tank;Unit=Percent;LimitErrorMsg=bad;LimitWarningMsg=",
                     {0x00, 0x0A},
                     {"<Result><Channel>MW8: Tank</Channel>", "<Unit>Percent</Unit>",
                      "<LimitErrorMsg>bad</LimitErrorMsg>", "<Value>10</Value></Result>"}},
        DocumentCase{"MD8: Run time;Type=Time;Unit=TimeSeconds",
                     {0x00, 0x00, 0x05, 0xDC},
                     {"<Result><Channel>MD8: Run time</Channel>", "<Unit>TimeSeconds</Unit>",
                      "<Float>1</Float>", "<Value>1.5</Value></Result>"}},
        // A bit with a lookup: no unit, no Float.
        DocumentCase{"MX8.0: Pump;ValueLookup=prtg.standardlookups.offon.stateonok",
                     {0x01},
                     {"<Result><Channel>M8.0: Pump</Channel>",
                      "<ValueLookup>prtg.standardlookups.offon.stateonok</ValueLookup>",
                      "<Value>1</Value></Result>"}},
        // A bit line with options cuts its unit at the next ";" like the other sizes.
        DocumentCase{"MX8.1: Pump;on/off;spare;Type=Bool",
                     {0x02},
                     {"<Result><Channel>M8.1: Pump</Channel>", "<Unit>Custom</Unit>",
                      "<CustomUnit>on/off</CustomUnit>", "<Value>1</Value></Result>"}},
        // The keyword counts at the end of the fields left.
        DocumentCase{
            "MD8: Flow;m3;Real;Scale=0.5",
            {0x42, 0xC8, 0x00, 0x00},
            {"<Result><Channel>MD8: Flow</Channel>", "<Unit>Custom</Unit>",
             "<CustomUnit>m3</CustomUnit>", "<Float>1</Float>", "<Value>50</Value></Result>"}},
        // "=" alone is no option but a field like any other: here the unit.
        DocumentCase{
            "MW8: Tank;=;Scale=2",
            {0x00, 0x0A},
            {"<Result><Channel>MW8: Tank</Channel>", "<Unit>Custom</Unit>",
             "<CustomUnit>=</CustomUnit>", "<Float>1</Float>", "<Value>20</Value></Result>"}},
        // Keys are case-sensitive: without an option the line reads as before.
        DocumentCase{"MW8: Tank;type=Int;Scale",
                     {0xFF, 0xFF},
                     {"<Result><Channel>MW8: Tank</Channel>", "<Unit>Custom</Unit>",
                      "<CustomUnit>type=Int</CustomUnit>", "<Value>65535</Value></Result>"}}));

// Type and Scale change the value in all flavours, while units and limits given as options belong
// to the XML one. A change to the shared reading code therefore has to keep both halves of this
// test.
TEST(ChannelFlavours, StatisticAndContextApplyTypeAndScaleButNoSettings) {
    // The first item has a unit field and a Unit option, the second only the option. This shows
    // that the text flavours print the field "C" and not "Temperature".
    const std::vector<std::string> items = {
        "MW8: Temp;C;Type=Int;Scale=0.1;Unit=Temperature;LimitMaxError=90",
        "MW10: Count;Unit=Count;ValueLookup=x"};
    // The items share one block of memory that begins at byte 8: MW8 takes the first two bytes,
    // MW10 the next two. 0xFF38 is 65336, less 65536 gives -200, and Scale=0.1 makes it -20.
    const std::vector<uint8_t> bytes = {0xFF, 0x38, 0x00, 0x07};  // -200, 7
    EXPECT_EQ(output_of(items, bytes, "statistic"),
              crlf({"Message.MW8__Temp: MW8: Temp (C)", "Statistic.MW8__Temp: -20", "",
                    "Message.MW10__Count: MW10: Count (#)", "Statistic.MW10__Count: 7", ""}));
    // Same items and bytes as above, so a difference between the two results can come only from
    // the flavour.
    EXPECT_EQ(output_of(items, bytes, "context"),
              crlf({"ConText.MW8__Temp -20, <MW8: Temp (C)>",
                    "ConText.MW10__Count 7, <MW10: Count (#)>"}));
}

// --- options that cannot be used --------------------------------------------

struct ErrorCase {
    // Used twice: as the line to run and, unchanged, inside the expected error text. An item must
    // therefore be short enough to be quoted whole; the cut of long ones is tested in LongLine.
    const char* item;
    const char* error;  // what follows "Variable ITEM: "
};

// A second overload for the other case type, chosen by the argument; the same namespace rule
// applies.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.item;
}

// Separate from ChannelDocument because its cases carry an error text in place of channel lines.
class OptionError : public ::testing::TestWithParam<ErrorCase> {};

// The variable is not read, the run goes on with the next, and the error is an entry.
TEST_P(OptionError, EntryAndTheNextIsRead) {
    // Copied into a std::string so that the expected text can be joined with +, which does not
    // work on two C strings.
    const std::string item = GetParam().item;
    // MW10 lies in the last two bytes, so it reads 5 whether the faulty item before it is a bit, a
    // byte, a word or a double word. It has no options and no unit field, so its unit is the
    // type's name, Int.
    const std::string out = output_of({item, "MW10: Next"}, {0, 0, 0, 5});
    // The error entry stands before the channel, and the channel is still complete. The whole
    // output is compared, so a value wrongly written for the faulty item would fail here too.
    EXPECT_EQ(out, crlf({"<Error>1</Error>",
                         "<Text>Variable " + item + ": " + GetParam().error + ", not read</Text>",
                         "", "", "<Result><Channel>MW10: Next</Channel>", "<Unit>Custom</Unit>",
                         "<CustomUnit>Int</CustomUnit>", "<Value>5</Value></Result>"}));
}

// Numbers need digits on both sides of a point and may start with "-", but not "+"; exponents and
// decimal commas are refused. More than fifteen significant digits are refused as well, and
// trailing zeros count, as the first Offset case shows. With Type given twice the last one is
// judged, so UINT16 is named although Int was valid. An empty value is an error here, unlike an
// empty message.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionError,
    ::testing::Values(
        ErrorCase{"MW8: x;Type=int", "option Type=int invalid"},
        ErrorCase{"MW8: x;Type=", "option Type= invalid"},
        ErrorCase{"MW8: x;Type=Integer", "option Type=Integer invalid"},
        ErrorCase{"MW8: x;Type=Int;Type=UINT16", "option Type=UINT16 invalid"},
        ErrorCase{"MW8: x;Scale=1e3", "option Scale=1e3 invalid"},
        ErrorCase{"MW8: x;Scale=.5", "option Scale=.5 invalid"},
        ErrorCase{"MW8: x;Scale=5.", "option Scale=5. invalid"},
        ErrorCase{"MW8: x;Scale=-", "option Scale=- invalid"},
        ErrorCase{"MW8: x;Scale=+1", "option Scale=+1 invalid"},
        ErrorCase{"MW8: x;Scale=1,5", "option Scale=1,5 invalid"},
        ErrorCase{"MW8: x;Scale=", "option Scale= invalid"},
        ErrorCase{"MW8: x;Scale=1234567890123456", "option Scale=1234567890123456 invalid"},
        ErrorCase{"MW8: x;Offset=0.1000000000000000", "option Offset=0.1000000000000000 invalid"},
        ErrorCase{"MW8: x;Offset=abc", "option Offset=abc invalid"},
        ErrorCase{"MW8: x;Unit=Celsius", "option Unit=Celsius invalid"},
        ErrorCase{"MW8: x;Unit=temperature", "option Unit=temperature invalid"},
        ErrorCase{"MW8: x;Unit=", "option Unit= invalid"},
        ErrorCase{"MW8: x;LimitMaxError=high", "option LimitMaxError=high invalid"},
        ErrorCase{"MW8: x;LimitMaxWarning=1e2", "option LimitMaxWarning=1e2 invalid"},
        ErrorCase{"MW8: x;LimitMinWarning=", "option LimitMinWarning= invalid"},
        ErrorCase{"MW8: x;LimitMinError=--1", "option LimitMinError=--1 invalid"}));

// These type names are valid, so the message differs from "invalid": the type needs another width
// than the address has. Real needs a double word and not the word MW8, and Bool needs a bit and
// not the byte MB8. The message repeats the spelling of the line, as with DINT.
INSTANTIATE_TEST_SUITE_P(
    Sizes, OptionError,
    ::testing::Values(ErrorCase{"MW8: x;Type=Real", "type Real does not fit its size"},
                      ErrorCase{"MW8: x;Type=DINT", "type DINT does not fit its size"},
                      ErrorCase{"MB8: x;Type=Int", "type Int does not fit its size"},
                      ErrorCase{"MB8: x;Type=Bool", "type Bool does not fit its size"},
                      ErrorCase{"MD8: x;Type=S5Time", "type S5Time does not fit its size"},
                      ErrorCase{"MX8.0: x;Type=Byte", "type Byte does not fit its size"}));

// --- decimal numbers -----------------------------------------------------------

TEST(DecimalNumbers, FifteenSignificantDigitsAtMost) {
    // Exactly fifteen digits, the longest number allowed.
    EXPECT_TRUE(parse_decimal("123456789012345"));
    // Zeros before the first nonzero digit are not counted, neither after the point nor, in the
    // next check, before it.
    EXPECT_TRUE(parse_decimal("-0.000000000000000000123456789012345"));
    EXPECT_TRUE(parse_decimal("000000000000000000001"));
    EXPECT_FALSE(parse_decimal("1234567890123456"));
    // Trailing zeros do count: this is a single 1 followed by fifteen zeros, sixteen digits in
    // all.
    EXPECT_FALSE(parse_decimal("1000000000000000"));
    // The sign of a zero is dropped, which is what keeps "-0" out of channel values.
    EXPECT_EQ(decimal_text(*parse_decimal("-0.0")), "0");
    // Zeros that carry no value are removed at both ends when the number is written.
    EXPECT_EQ(decimal_text(*parse_decimal("007.50")), "7.5");
    // In binary floating point this sum would come out as 0.30000000000000004, so the check fails
    // if a double slips into the path.
    EXPECT_EQ(decimal_text(add(*parse_decimal("0.1"), *parse_decimal("0.2"))), "0.3");
    // Opposite signs and a different number of decimals: the operands must be brought to the same
    // scale, 150 - 125 = 25 hundredths. The next check turns the signs around, and the result
    // takes the sign of the larger amount.
    EXPECT_EQ(decimal_text(add(*parse_decimal("-1.25"), *parse_decimal("1.5"))), "0.25");
    EXPECT_EQ(decimal_text(add(*parse_decimal("1.25"), *parse_decimal("-1.5"))), "-0.25");
    // The product is one more than INT64_MAX, so the amount must not be held in a signed 64-bit
    // integer on the way.
    EXPECT_EQ(decimal_text(multiply(decimal_from_int(INT64_MIN), *parse_decimal("-1"))),
              "9223372036854775808");
}

// --- options beyond what the selection keeps, through whole runs ---------------------

class LongLine : public ::testing::Test {
  protected:
    LongLine() {
        site.plc.areas['M'] = std::vector<uint8_t>(64, 0);
        // MW8 covers bytes 8 and 9 with the high byte first, so setting only byte 9 gives 0x00D7.
        site.plc.areas['M'][9] = 0xD7;  // 215
    }

    // The channel lines of a run over the merkers 8 to 8 with these variable lines.
    std::string run_lines(const std::vector<std::string>& variables) {
        // The connection settings come before the variable lines in the profile, and each test
        // supplies only its variables.
        std::vector<std::string> lines = {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0",
                                          "SPS-Slot...: 2"};
        lines.insert(lines.end(), variables.begin(), variables.end());
        site.profile("Long.prf", lf(lines));
        // The selection covers merker byte 8 only, so lines for inputs or data blocks in the same
        // profile stay out of the run.
        const std::string out = site.run({"Long.prf", "Merkers,Strt=8,To=8"});
        // 8 is the length of "<Prtg>" with its CR and LF, so the cut starts on the line after the
        // tag.
        const std::size_t begin = out.find("<Prtg>\r\n") + 8;
        // The line break before the summary is part of the search text and so is left out of the
        // result. A run with an error entry has its own Text in place of this summary, hence the
        // fallback to the closing tag.
        const std::size_t summary = out.find("\r\n<Text>(SPS)");
        // substr takes a length and not an end position, so begin is subtracted from whichever end
        // was found.
        return out.substr(
            begin, (summary == std::string::npos ? out.find("\r\n</Prtg>") : summary) - begin);
    }

    // GoogleTest builds a new fixture for each test, so profiles and memory do not carry over from
    // one test to another.
    Installation site;
};

TEST_F(LongLine, OptionsCountUpToTheThousandthCharacter) {
    // A hundred characters push Scale well past the part of the line that the selection keeps, yet
    // it must still apply: 215 * 0.1 = 21.5.
    const std::string message(100, 'a');
    EXPECT_EQ(
        run_lines({"* MW8: T;C;LimitErrorMsg=" + message + ";Scale=0.1"}),
        crlf({"", "<Result><Channel>MW8: T</Channel>", "<Unit>Custom</Unit>",
              "<CustomUnit>C</CustomUnit>", "<Float>1</Float>",
              "<LimitErrorMsg>" + message + "</LimitErrorMsg>", "<Value>21.5</Value></Result>"}));
    // A "Scale=" that begins after character 1000 is not read.
    const std::string filler(1000, 'b');
    // The limit counts from the start of the line, "* " included. The text before the message is
    // 25 characters long, so 975 of the 1000 filler characters remain. Scale is lost with the
    // rest, which is why the value is the plain 215 and there is no Float.
    EXPECT_EQ(run_lines({"* MW8: T;C;LimitErrorMsg=" + filler + ";Scale=0.1"}),
              crlf({"", "<Result><Channel>MW8: T</Channel>", "<Unit>Custom</Unit>",
                    "<CustomUnit>C</CustomUnit>",
                    "<LimitErrorMsg>" + filler.substr(0, 1000 - 25) + "</LimitErrorMsg>",
                    "<Value>215</Value></Result>"}));
}

TEST_F(LongLine, TenKilobyteValueIsAnInvalidNumber) {
    // Two different cuts meet in one message. The item is quoted up to 99 characters without "* ",
    // and "MW8: T;Scale=" takes 13 of them, leaving 86 ones. The option is quoted as far as it was
    // read, up to character 1000 of the line, where "* MW8: T;Scale=" takes 15, leaving 985 ones.
    const std::string out = run_lines({"* MW8: T;Scale=" + std::string(10000, '1')});
    EXPECT_EQ(out, crlf({"<Error>1</Error>",
                         "<Text>Variable MW8: T;Scale=" + std::string(99 - 13, '1') +
                             ": option Scale=" + std::string(1000 - 15, '1') +
                             " invalid, not read</Text>",
                         ""}));
}

TEST_F(LongLine, EqualEntriesKeepTheirOwnOptionsInFileOrder) {
    // The selection keeps 99 characters of an item; "MW8: T;" uses 7, so 92 of the 95 x remain and
    // both entries become identical. Their text can no longer tell which Scale belongs to which,
    // so the order in the file has to: 215 * 2 = 430 first, then 215 * 3 = 645.
    const std::string head = "* MW8: T;" + std::string(95, 'x');
    EXPECT_EQ(run_lines({head + ";Scale=2", head + ";Scale=3"}),
              crlf({"", "<Result><Channel>MW8: T</Channel>", "<Unit>Custom</Unit>",
                    "<CustomUnit>" + std::string(92, 'x') + "</CustomUnit>", "<Float>1</Float>",
                    "<Value>430</Value></Result>", "", "<Result><Channel>MW8: T</Channel>",
                    "<Unit>Custom</Unit>", "<CustomUnit>" + std::string(92, 'x') + "</CustomUnit>",
                    "<Float>1</Float>", "<Value>645</Value></Result>"}));
}

TEST_F(LongLine, OptionsOfLinesNotSelectedAreNotLookedAt) {
    // Type=int and Scale=x would each be an error if the line were selected. The expected output
    // has no Error entry, so options may be checked only after the selection has been made.
    EXPECT_EQ(run_lines({"* EW8: In;Type=int", "* DB1.DBW8: B;Scale=x", "* MW8: T;Type=Int"}),
              crlf({"", "<Result><Channel>MW8: T</Channel>", "<Value>215</Value></Result>"}));
}

}  // namespace
}  // namespace pelorin::testing
