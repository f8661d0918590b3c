// TIA Portal PLC tag tables, as rows and as CSV: columns found by their header, both
// separators, quoted fields, and the rows that cannot be read.
#include "import/tag_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin {
namespace {

// name|address|type|comment|where|area size byte.bit, then the problems.
std::vector<std::string> described(const ImportedSymbols& imported) {
    static const char* const kAreas[] = {"I", "Q", "M", "DB", "PI", "PQ", "T", "C", "BLOCK"};
    std::vector<std::string> out;
    for (const Symbol& s : imported.symbols) {
        const std::string size = s.at.size == 0 ? "-" : std::string(1, s.at.size);
        out.push_back(s.name + "|" + s.address + "|" + s.type + "|" + s.comment + "|" + s.where +
                      "|" + kAreas[static_cast<int>(s.at.area)] + " " + size + " " +
                      std::to_string(s.at.byte) + "." + std::to_string(s.at.bit));
    }
    for (const ImportProblem& p : imported.problems) {
        out.push_back("problem " + p.where + ": " + p.text);
    }
    return out;
}

TEST(TagCsv, ReadsSemicolonTableWithQuotedFields) {
    // Saved with a byte order mark and ';'. Row 4 holds a line break in its comment, so the
    // rows after it count from line 6; row 6 is empty, row 9 is short of cells.
    const std::string csv =
        "\xEF\xBB\xBFName;Path;Data Type;Logical Address;Comment;Hmi Visible\r\n"
        "Start;Default tag table;Bool;%I0.0;Taster Start;True\r\n"
        "F\xC3\xBCllstand;Default tag table;Int;%MW10;\"Tank 1; in mm\";True\r\n"
        "Messwert;Tabelle 2;Word;%IW64:P;\"Zeile 1\r\nZeile \"\"2\"\"\";False\r\n"
        ";;;;;\r\n"
        "Ventil;Default tag table;Bool;%A4.1;;True\r\n"
        "Kaputt;Default tag table;Word;%XW4;;True\r\n"
        "Zaehler;Default tag table;Counter;%Z1\r\n";
    ASSERT_TRUE(looks_like_tag_csv(csv));
    ImportedSymbols out;
    std::string err;
    ASSERT_TRUE(read_tag_csv(csv, "tags.csv", &out, &err)) << err;
    const std::vector<std::string> expected = {
        "Start|%I0.0|BOOL|Taster Start|tags.csv:2|I X 0.0",
        "F\xC3\xBCllstand|%MW10|INT|Tank 1; in mm|tags.csv:3|M W 10.0",
        "Messwert|%IW64:P|WORD|Zeile 1\r\nZeile \"2\"|tags.csv:4|PI W 64.0",
        "Ventil|%A4.1|BOOL||tags.csv:7|Q X 4.1",
        "Zaehler|%Z1|COUNTER||tags.csv:9|C - 1.0",
        "problem tags.csv:8: \"%XW4\" is no address of an S7 symbol, row left out",
    };
    EXPECT_EQ(described(out), expected);
}

TEST(TagCsv, FindsColumnsByHeaderInAnyOrder) {
    // Commas, quoted headers, no byte order mark, and one Windows-1252 byte: the file is read
    // as Windows-1252. The ';' in a comment does not make it the separator.
    const std::string csv =
        "\"Logical Address\",\"Name\",\"Comment\",\"Data Type\"\n"
        "\"%Q4.1\",Lamp,\"says \"\"on\"\"; twice\",Bool\n"
        "%MD10,Total,F\xFCllung,Real\n"
        "%DB20.DBW2,Level,,Int";
    ImportedSymbols out;
    std::string err;
    ASSERT_TRUE(read_tag_csv(csv, "t.csv", &out, &err)) << err;
    const std::vector<std::string> expected = {
        "Lamp|%Q4.1|BOOL|says \"on\"; twice|t.csv:2|Q X 4.1",
        "Total|%MD10|REAL|F\xC3\xBCllung|t.csv:3|M D 10.0",
        "Level|%DB20.DBW2|INT||t.csv:4|DB W 2.0",
    };
    EXPECT_EQ(described(out), expected);
}

TEST(TagCsv, NamesAQuoteLeftOpenAtTheEnd) {
    const std::string csv =
        "Name,Logical Address,Comment\r\n"
        "A,%M0.0,fine\r\n"
        "B,%M0.1,\"never closed\r\n";
    ImportedSymbols out;
    std::string err;
    ASSERT_TRUE(read_tag_csv(csv, "t.csv", &out, &err)) << err;
    const std::vector<std::string> expected = {
        "A|%M0.0||fine|t.csv:2|M X 0.0",
        "problem t.csv:3: a quote opened here is not closed by the end of the file, row left out",
    };
    EXPECT_EQ(described(out), expected);
}

TEST(TagRows, RefusesAHeaderWithoutNameOrAddress) {
    struct Case {
        std::vector<TableRow> rows;
        const char* err;
    };
    const Case cases[] = {
        {{}, "x.xlsx: no header row naming \"Name\" and \"Logical Address\""},
        {{{1, {"Name", "Path", "Data Type", "Address"}}, {2, {"a", "", "Bool", "%M0.0"}}},
         "x.xlsx:1: the header names no \"Logical Address\" column"},
        {{{3, {"Tag", "Logical Address"}}}, "x.xlsx:3: the header names no \"Name\" column"},
    };
    for (const Case& c : cases) {
        ImportedSymbols out;
        std::string err;
        EXPECT_FALSE(read_tag_rows(c.rows, "x.xlsx", &out, &err));
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(out.symbols.empty());
    }
}

TEST(TagRows, ReadsRowsAsTheXlsxReaderGivesThem) {
    // Headers differ in case and blanks; rows may be shorter than the header; an address
    // without a name is a problem, a row of blanks is nothing.
    const std::vector<TableRow> rows = {
        {1, {" name ", "PATH", "data type", "Logical address", "comment"}},
        {2, {"Pumpe", "Default tag table", "Bool", "%Q0.0", "l\xC3\xA4uft"}},
        {3, {"Drehzahl", "Default tag table", "Int", "%EW2"}},
        {4, {"", "Default tag table", "Int", "%MW4", ""}},
        {5, {" ", "", "\t"}},
        {7, {"Alt", "", "Bool", "E 1.2", ""}},
    };
    ImportedSymbols out;
    out.problems.push_back({"before", "kept"});
    std::string err;
    ASSERT_TRUE(read_tag_rows(rows, "plc.xlsx", &out, &err)) << err;
    const std::vector<std::string> expected = {
        "Pumpe|%Q0.0|BOOL|l\xC3\xA4uft|plc.xlsx:2|Q X 0.0",
        "Drehzahl|%EW2|INT||plc.xlsx:3|I W 2.0",
        "Alt|E 1.2|BOOL||plc.xlsx:7|I X 1.2",
        "problem before: kept",
        "problem plc.xlsx:4: no name, row left out",
    };
    EXPECT_EQ(described(out), expected);
}

TEST(TagCsv, LooksLikeATagTableByItsHeader) {
    struct Case {
        std::string bytes;
        bool tag_table;
    };
    const Case cases[] = {
        {"Name;Path;Data Type;Logical Address;Comment\r\nA;;Bool;%I0.0;\r\n", true},
        {"\xEF\xBB\xBF\"Name\",\"Logical Address\"", true},
        {"name,logical address\n", true},
        {"Name;Path;Data Type\r\nLogical Address\r\n", false},
        {"Name Logical Address\r\n", false},
        {"\"Name;Logical Address\"\r\n", false},
        {"\"a\",\"M 0.0\",\"BOOL\",\"\"\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looks_like_tag_csv(c.bytes), c.tag_table) << c.bytes;
    }
}

}  // namespace
}  // namespace pelorin
