// STEP 7 V5 symbol tables in their three export forms, from byte-exact fixtures: padded fields,
// CR LF, Windows-1252 or UTF-8, and the lines that cannot be read.
#include "import/symbol_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pelorin {
namespace {

// One symbol on one line, for comparisons that show every field: name|address|type|comment|
// where|area size byte.bit (block).
std::string describe(const Symbol& s) {
    static const char* const kAreas[] = {"I", "Q", "M", "DB", "PI", "PQ", "T", "C", "BLOCK"};
    const std::string size = s.at.size == 0 ? "-" : std::string(1, s.at.size);
    return s.name + "|" + s.address + "|" + s.type + "|" + s.comment + "|" + s.where + "|" +
           kAreas[static_cast<int>(s.at.area)] + " " + size + " " + std::to_string(s.at.byte) +
           "." + std::to_string(s.at.bit) + " (" + std::to_string(s.at.block) + s.at.block_kind +
           ")";
}

std::vector<std::string> described(const ImportedSymbols& imported) {
    std::vector<std::string> out;
    for (const Symbol& s : imported.symbols) {
        out.push_back(describe(s));
    }
    for (const ImportProblem& p : imported.problems) {
        out.push_back("problem " + p.where + ": " + p.text);
    }
    return out;
}

TEST(Sdf, ReadsPaddedWindows1252FieldsAsUtf8) {
    // As STEP 7 exports it: every field padded inside its quotes, umlauts and the euro sign in
    // Windows-1252, a doubled quote in a name, CR LF, and the end-of-file mark of old exports.
    const std::string sdf =
        "\"F\xFCllstand               \",\"MW 10      \",\"INT       \",\"F\xFCllstand Tank 1 in "
        "mm\"\r\n"
        "\"red_ped.                \",\"Q 0.0      \",\"BOOL      \",\"Red for pedestrians\"\r\n"
        "\"Motor \"\"M1\"\" ein          \",\"A 4.1      \",\"BOOL      \",\"Stra\xDF"
        "e, Tor 2\"\r\n"
        "\"Z\xE4hler_1                \",\"Z 1        \",\"COUNTER   \",\"\"\r\n"
        "\"Messwert                \",\"PEW 256    \",\"WORD      \",\"\x80 je Liter\"\r\n"
        "\"Tanks                   \",\"DB 20      \",\"DB 20     \",\"\"\r\n"
        "\x1A";
    EXPECT_EQ(symbol_table_format(sdf), SymbolTableFormat::kSdf);
    const std::vector<std::string> expected = {
        "F\xC3\xBCllstand|MW 10|INT|F\xC3\xBCllstand Tank 1 in mm|plant.sdf:1|M W 10.0 (-1)",
        "red_ped.|Q 0.0|BOOL|Red for pedestrians|plant.sdf:2|Q X 0.0 (-1)",
        "Motor \"M1\" ein|A 4.1|BOOL|Stra\xC3\x9F"
        "e, Tor 2|plant.sdf:3|Q X 4.1 (-1)",
        "Z\xC3\xA4hler_1|Z 1|COUNTER||plant.sdf:4|C - 1.0 (-1)",
        "Messwert|PEW 256|WORD|\xE2\x82\xAC je Liter|plant.sdf:5|PI W 256.0 (-1)",
        "Tanks|DB 20|DB 20||plant.sdf:6|BLOCK - 20.0 (-1DB)",
    };
    EXPECT_EQ(described(read_sdf(sdf, "plant.sdf")), expected);
}

TEST(Sdf, NamesTheLinesItCannotReadAndReadsTheRest) {
    // LF alone ends lines too; an empty line is no problem.
    const std::string sdf =
        "\"First\",\"M 0.0\",\"BOOL\",\"\"\n"
        "\"Broken\",\"M 0.1\",\"BOOL\",\"no closing quote\n"
        "\"Three\",\"M 0.2\",\"BOOL\"\n"
        "\"Shifted,\"M 0.3\",\"BOOL\",\"\"\n"
        "Bare,\"M 0.4\",\"BOOL\",\"\"\n"
        "\"Wrong\",\"XW 4\",\"WORD\",\"\"\n"
        "\"\",\"M 0.5\",\"BOOL\",\"\"\n"
        "\n"
        "\"Last\",\"m 0.7\",\"bool\",\"x\"\n";
    const std::vector<std::string> expected = {
        "First|M 0.0|BOOL||t.sdf:1|M X 0.0 (-1)",
        "Last|m 0.7|BOOL|x|t.sdf:9|M X 0.7 (-1)",
        "problem t.sdf:2: missing closing quote, line left out",
        "problem t.sdf:3: 3 fields where symbol, address, data type and comment belong, line "
        "left out",
        "problem t.sdf:4: text after the closing quote of field 1 (a quote missing or not "
        "doubled), line left out",
        "problem t.sdf:5: field 1 does not begin with a quote, line left out",
        "problem t.sdf:6: \"XW 4\" is no address of an S7 symbol, line left out",
        "problem t.sdf:7: no symbol name, line left out",
    };
    EXPECT_EQ(described(read_sdf(sdf, "t.sdf")), expected);
}

TEST(Seq, ReadsAddressSymbolCommentWithoutType) {
    const std::string seq =
        "\tE 0.0\tStart\tTaster Start\r\n"
        "\tMW 2\tSollwert\t\r\n"
        "\tPIW 256\tAnalog_1\tF\xFChler\r\n"
        "\tT 5\tTimer_5\r\n"
        "\tA 1.0 Ventil\r\n"
        "\r\n";
    EXPECT_EQ(symbol_table_format(seq), SymbolTableFormat::kSeq);
    const std::vector<std::string> expected = {
        "Start|E 0.0||Taster Start|p.seq:1|I X 0.0 (-1)",
        "Sollwert|MW 2|||p.seq:2|M W 2.0 (-1)",
        "Analog_1|PIW 256||F\xC3\xBChler|p.seq:3|PI W 256.0 (-1)",
        "Timer_5|T 5|||p.seq:4|T - 5.0 (-1)",
        "problem p.seq:5: no TAB between address and symbol, line left out",
    };
    EXPECT_EQ(described(read_seq(seq, "p.seq")), expected);
}

// The same records in both encodings: a field is cut by characters, so "F\xFC" (2 bytes) in
// Windows-1252 and "F\xC3\xBC" (3 bytes) in UTF-8 both take 2 of the symbol's 24.
struct AscCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const AscCase& c, std::ostream* os) {
    *os << c.name;
}

class AscTest : public testing::TestWithParam<AscCase> {};

TEST_P(AscTest, CutsFixedFieldsByCharacter) {
    const std::string& asc = GetParam().bytes;
    EXPECT_EQ(symbol_table_format(asc), SymbolTableFormat::kAsc);
    const std::vector<std::string> expected = {
        "F\xC3\xBCllstand|MW 10|INT|F\xC3\xBCllstand Tank 1 in mm|p.asc:1|M W 10.0 (-1)",
        "Start|E 0.0|BOOL|Taster gr\xC3\xBCn|p.asc:2|I X 0.0 (-1)",
        "Ventil_\xC3\xA4\xC3\xB6\xC3\xBC|DB5.DBX2.1|BOOL||p.asc:3|DB X 2.1 (5)",
        "Short|MB 3|||p.asc:4|M B 3.0 (-1)",
        "problem p.asc:5: the record does not begin with 126, line left out",
    };
    EXPECT_EQ(described(read_asc(asc, "p.asc")), expected);
}

// A full record (80-character comment), one with a short comment, one without comment, one
// that ends in its address field, and a line of another kind.
INSTANTIATE_TEST_SUITE_P(
    Encodings, AscTest,
    testing::Values(
        AscCase{"Windows1252",
                "126,F\xFCllstand               MW 10       INT       F\xFCllstand Tank 1 in mm" +
                    std::string(58, ' ') +
                    "\r\n"
                    "126,Start                   E 0.0       BOOL      Taster gr\xFCn\r\n"
                    "126,Ventil_\xE4\xF6\xFC              DB5.DBX2.1  BOOL      \r\n"
                    "126,Short                   MB 3\r\n"
                    "127,Other\r\n"},
        AscCase{"Utf8",
                "126,F\xC3\xBCllstand               MW 10       INT       F\xC3\xBCllstand Tank "
                "1 in mm" +
                    std::string(58, ' ') +
                    "\r\n"
                    "126,Start                   E 0.0       BOOL      Taster gr\xC3\xBCn\r\n"
                    "126,Ventil_\xC3\xA4\xC3\xB6\xC3\xBC              DB5.DBX2.1  BOOL      \r\n"
                    "126,Short                   MB 3\r\n"
                    "127,Other\r\n"}),
    [](const testing::TestParamInfo<AscCase>& param) { return std::string(param.param.name); });

TEST(SymbolTableFormat, TellsByTheFirstLineNotTheName) {
    struct Case {
        std::string bytes;
        SymbolTableFormat format;
    };
    const Case cases[] = {
        {"\"a\",\"M 0.0\",\"BOOL\",\"\"\r\n", SymbolTableFormat::kSdf},
        {"\r\n\r\n\"a\",\"M 0.0\",\"BOOL\",\"\"\r\n", SymbolTableFormat::kSdf},
        {"\xEF\xBB\xBF\"a\",\"M 0.0\",\"BOOL\",\"\"", SymbolTableFormat::kSdf},
        {"\tM 0.0\ta\t\r\n", SymbolTableFormat::kSeq},
        {"126,a", SymbolTableFormat::kAsc},
        {"126a", SymbolTableFormat::kNone},
        {"Name;Logical Address\r\n", SymbolTableFormat::kNone},
        {" \"a\",\"M 0.0\"", SymbolTableFormat::kNone},
        {"", SymbolTableFormat::kNone},
        {"\r\n\n", SymbolTableFormat::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(symbol_table_format(c.bytes), c.format) << c.bytes;
    }
}

}  // namespace
}  // namespace pelorin
