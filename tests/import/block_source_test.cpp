// Data block sources as STEP 7 and TIA Portal generate them, from byte-exact fixtures: every
// element at the address standard block access gives it, counted here by hand from the layout
// rules, and the blocks that are refused with their reasons.
#include "import/block_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin {
namespace {

// One element as the tables below write it: name, byte.bit, size letter ('-' for none), type.
std::string placed(const Symbol& s) {
    const char size = s.at.size == 0 ? '-' : s.at.size;
    return s.name + " " + std::to_string(s.at.byte) + "." + std::to_string(s.at.bit) + " " + size +
           " " + s.type;
}

std::vector<std::string> placed(const ImportedSymbols& imported) {
    std::vector<std::string> out;
    for (const Symbol& s : imported.symbols) {
        out.push_back(placed(s));
    }
    return out;
}

std::vector<std::string> problems(const ImportedSymbols& imported) {
    std::vector<std::string> out;
    for (const ImportProblem& p : imported.problems) {
        out.push_back(p.where + ": " + p.text);
    }
    return out;
}

// As STEP 7 V5 writes it: tabs after the declarations, "ARRAY  [1 .. 3 ]", "END_STRUCT ;",
// CR LF, and a declaration commented out both ways.
const char kClassicDb[] =
    "DATA_BLOCK DB 20\r\n"
    "TITLE =\r\n"
    "AUTHOR : Plant\r\n"
    "FAMILY : Tanks\r\n"
    "NAME : Tanks\r\n"
    "VERSION : 0.1\r\n"
    "\r\n"
    "\r\n"
    "  STRUCT \t\r\n"
    "   Level : INT ;\t//Level of tank 1 \r\n"
    "   Valve1 : BOOL ;\t\r\n"
    "   Valve2 : BOOL ;\t\r\n"
    "   Valve3 : BOOL ;\t\r\n"
    "   Valve4 : BOOL ;\t\r\n"
    "   Valve5 : BOOL ;\t\r\n"
    "   Valve6 : BOOL ;\t\r\n"
    "   Valve7 : BOOL ;\t\r\n"
    "   Valve8 : BOOL ;\t\r\n"
    "   Valve9 : BOOL ;\t//the ninth\r\n"
    "   Mode : BYTE ;\t\r\n"
    "//   Old : INT ;\t\r\n"
    "   Flow : REAL ;\t\r\n"
    "   (* Spare : ARRAY  [1 .. 4 ] OF INT ;\r\n"
    "      Spare2 : WORD ; *)\r\n"
    "   Setpoints : ARRAY  [1 .. 3 ] OF INT ;\t//l/h\r\n"
    "   Motor : STRUCT \t\r\n"
    "    Running : BOOL ;\t\r\n"
    "    Speed : INT  := 100;\t//rpm\r\n"
    "   END_STRUCT ;\t\r\n"
    "   Last : BOOL ;\t\r\n"
    "  END_STRUCT ;\t\r\n"
    "BEGIN\r\n"
    "   Level := 0; \r\n"
    "   Valve1 := FALSE; \r\n"
    "   Setpoints[1] := 5; \r\n"
    "   Motor.Speed := 100; \r\n"
    "END_DATA_BLOCK\r\n"
    "\r\n";

TEST(BlockSource, LaysOutAClassicBlock) {
    const ImportedSymbols got = read_block_sources({{"tanks.awl", kClassicDb}});
    const std::vector<std::string> expected = {
        "Level 0.0 W INT",    // 2 bytes
        "Valve1 2.0 X BOOL",  // a run of nine BOOLs: byte 2, then byte 3
        "Valve2 2.1 X BOOL",         "Valve3 2.2 X BOOL",       "Valve4 2.3 X BOOL",
        "Valve5 2.4 X BOOL",         "Valve6 2.5 X BOOL",       "Valve7 2.6 X BOOL",
        "Valve8 2.7 X BOOL",         "Valve9 3.0 X BOOL",
        "Mode 4.0 B BYTE",  // the next free byte
        "Flow 6.0 D REAL",  // the next even byte
        "Setpoints[1] 10.0 W INT",   "Setpoints[2] 12.0 W INT", "Setpoints[3] 14.0 W INT",
        "Motor.Running 16.0 X BOOL",  // the struct at 16
        "Motor.Speed 18.0 W INT",     // padded to 20
        "Last 20.0 X BOOL",
    };
    EXPECT_EQ(placed(got), expected);
    EXPECT_TRUE(problems(got).empty());
    ASSERT_EQ(got.symbols.size(), expected.size());

    // The fields the table above leaves out, on a few elements.
    struct Detail {
        std::size_t index;
        const char* address;
        const char* comment;
        const char* where;
    };
    const Detail details[] = {
        {0, "DB20.DBW0", "Level of tank 1", "tanks.awl:10"},
        {9, "DB20.DBX3.0", "the ninth", "tanks.awl:19"},
        {10, "DB20.DBB4", "", "tanks.awl:20"},
        {11, "DB20.DBD6", "", "tanks.awl:22"},
        {13, "DB20.DBW12", "l/h", "tanks.awl:25"},
        {16, "DB20.DBW18", "rpm", "tanks.awl:28"},
    };
    for (const Detail& d : details) {
        const Symbol& s = got.symbols[d.index];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.address, d.address);
        EXPECT_EQ(s.comment, d.comment);
        EXPECT_EQ(s.where, d.where);
        EXPECT_EQ(s.at.area, SymbolArea::kDataBlock);
        EXPECT_EQ(s.at.block, 20);
        EXPECT_EQ(s.block_name, "");
    }
}

// As TIA Portal writes them: the user type in a source of its own, given after the block that
// uses it; attributes on the block and on a declaration, initial values with ';' in a text.
const char kTiaType[] =
    "\xEF\xBB\xBFTYPE \"Tank\"\r\n"
    "VERSION : 0.1\r\n"
    "   STRUCT\r\n"
    "      Level : Int;   // level in mm\r\n"
    "      Full : Bool;\r\n"
    "      Name : String[3];\r\n"
    "   END_STRUCT;\r\n"
    "\r\n"
    "END_TYPE\r\n"
    "\r\n";

const char kTiaDb[] =
    "\xEF\xBB\xBF"
    "DATA_BLOCK \"Tanks\"\r\n"
    "{ S7_Optimized_Access := 'FALSE' }\r\n"
    "VERSION : 0.1\r\n"
    "NON_RETAIN\r\n"
    "   VAR \r\n"
    "      Alarm { ExternalAccessible := 'False'; ExternalVisible := 'False'} : Bool;   // any "
    "alarm\r\n"
    "      Flags : Array[0..9] of Bool;\r\n"
    "      Label : String[5] := 'a;b';   (* Gap : Int; *)\r\n"
    "      Counts : Array[1..3] of Int := [3(0)];\r\n"
    "      Motor : Struct   // the pump motor\r\n"
    "         Speed : Real;\r\n"
    "         State : Struct\r\n"
    "            On : Bool;\r\n"
    "            Code : Byte;\r\n"
    "         END_STRUCT;\r\n"
    "      END_STRUCT;\r\n"
    "      Tank : Array[1..2] of \"Tank\";\r\n"
    "      \"Level 1\" : DInt := 5;\r\n"
    "      Stamp : DTL;\r\n"
    "      Last : Bool;\r\n"
    "   END_VAR\r\n"
    "\r\n"
    "\r\n"
    "BEGIN\r\n"
    "   Alarm := FALSE;\r\n"
    "   Label := 'a;b';\r\n"
    "\r\n"
    "END_DATA_BLOCK\r\n"
    "\r\n";

TEST(BlockSource, LaysOutATiaBlockWithAUserTypeFromAnotherSource) {
    const ImportedSymbols got = read_block_sources({{"Tanks.db", kTiaDb}, {"Tank.udt", kTiaType}});
    const std::vector<std::string> expected = {
        "Tanks.Alarm 0.0 X BOOL",
        "Tanks.Flags[0] 2.0 X BOOL",  // the array at the next even byte
        "Tanks.Flags[1] 2.1 X BOOL",
        "Tanks.Flags[2] 2.2 X BOOL",
        "Tanks.Flags[3] 2.3 X BOOL",
        "Tanks.Flags[4] 2.4 X BOOL",
        "Tanks.Flags[5] 2.5 X BOOL",
        "Tanks.Flags[6] 2.6 X BOOL",
        "Tanks.Flags[7] 2.7 X BOOL",
        "Tanks.Flags[8] 3.0 X BOOL",
        "Tanks.Flags[9] 3.1 X BOOL",
        "Tanks.Label 4.0 - STRING[5]",  // 7 bytes, to 10
        "Tanks.Counts[1] 12.0 W INT",
        "Tanks.Counts[2] 14.0 W INT",
        "Tanks.Counts[3] 16.0 W INT",
        "Tanks.Motor.Speed 18.0 D REAL",
        "Tanks.Motor.State.On 22.0 X BOOL",
        "Tanks.Motor.State.Code 23.0 B BYTE",
        "Tanks.Tank[1].Level 24.0 W INT",  // each Tank 10 bytes: 2, a bit, 5, padded
        "Tanks.Tank[1].Full 26.0 X BOOL",
        "Tanks.Tank[1].Name 28.0 - STRING[3]",
        "Tanks.Tank[2].Level 34.0 W INT",
        "Tanks.Tank[2].Full 36.0 X BOOL",
        "Tanks.Tank[2].Name 38.0 - STRING[3]",
        "Tanks.Level 1 44.0 D DINT",
        "Tanks.Stamp 48.0 - DTL",  // 12 bytes
        "Tanks.Last 60.0 X BOOL",
    };
    EXPECT_EQ(placed(got), expected);
    EXPECT_TRUE(problems(got).empty());
    ASSERT_EQ(got.symbols.size(), expected.size());

    struct Detail {
        std::size_t index;
        const char* address;
        const char* comment;
        const char* where;
    };
    const Detail details[] = {
        {0, "\"Tanks\".DBX0.0", "any alarm", "Tanks.db:6"},
        {9, "\"Tanks\".DBX3.0", "", "Tanks.db:7"},
        {11, "\"Tanks\".DBB4", "", "Tanks.db:8"},
        {15, "\"Tanks\".DBD18", "", "Tanks.db:11"},  // not the struct's comment
        {21, "\"Tanks\".DBW34", "level in mm", "Tank.udt:4"},
    };
    for (const Detail& d : details) {
        const Symbol& s = got.symbols[d.index];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.address, d.address);
        EXPECT_EQ(s.comment, d.comment);
        EXPECT_EQ(s.where, d.where);
        EXPECT_EQ(s.at.block, -1);
        EXPECT_EQ(s.block_name, "Tanks");
    }
}

// Small blocks, each proving one rule the fixtures above do not reach.
TEST(BlockSource, LaysOutEachKindOfElement) {
    struct Case {
        const char* what;
        const char* source;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a block of a classic user type declared after it, keywords in any case",
         "data_block DB3\nTitle = a title\n UDT 1\nbegin\n a := 1;\nEnd_Data_Block\n"
         "TYPE UDT 1\n  STRUCT\n   a : char ;\n   b : Wchar;\n  END_STRUCT ;\nEND_TYPE\n",
         {"a 0.0 B CHAR", "b 2.0 W WCHAR"}},
        {"a block of a TIA user type takes its name",
         "TYPE \"Pump\"\nSTRUCT\n On : Bool;\nEND_STRUCT;\nEND_TYPE\n"
         "DATA_BLOCK \"P1\"\n{ S7_Optimized_Access := 'FALSE' }\n\"Pump\"\nBEGIN\nEND_DATA_BLOCK\n",
         {"P1.On 0.0 X BOOL"}},
        {"negative bounds, one-byte elements packed, the array padded",
         "DATA_BLOCK DB 4\nSTRUCT\n b : ARRAY [-2..0] OF SINT;\n c : USINT;\nEND_STRUCT;\n"
         "BEGIN\nEND_DATA_BLOCK\n",
         {"b[-2] 0.0 B SINT", "b[-1] 1.0 B SINT", "b[0] 2.0 B SINT", "c 4.0 B USINT"}},
        {"strings of odd length each at an even byte; STRING alone is STRING[254]",
         "DATA_BLOCK DB 5\nSTRUCT\n s : ARRAY [1..2] OF STRING [3 ];\n t : STRING;\n"
         " w : WString[2];\n x : WSTRING;\n y : BYTE;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         {"s[1] 0.0 - STRING[3]", "s[2] 6.0 - STRING[3]", "t 12.0 - STRING[254]",
          "w 268.0 - WSTRING[2]", "x 276.0 - WSTRING[254]", "y 788.0 B BYTE"}},
        {"8-byte types and their short names",
         "DATA_BLOCK DB 6\nSTRUCT\n a : BYTE;\n b : LReal;\n c : DT;\n d : TOD;\n e : LTOD;\n"
         "END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         {"a 0.0 B BYTE", "b 2.0 - LREAL", "c 10.0 - DATE_AND_TIME", "d 18.0 D TIME_OF_DAY",
          "e 22.0 - LTIME_OF_DAY"}},
        {"a BOOL after a struct opens a new byte; an array of structs pads each element",
         "DATA_BLOCK DB 7\nSTRUCT\n a : ARRAY [1..2] OF STRUCT\n  x : BOOL;\n END_STRUCT;\n"
         " b : BOOL;\n c : BOOL;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         {"a[1].x 0.0 X BOOL", "a[2].x 2.0 X BOOL", "b 4.0 X BOOL", "c 4.1 X BOOL"}},
        {"two blocks in block order; names in quotes; a FUNCTION_BLOCK between passed over",
         "DATA_BLOCK DB 9\nSTRUCT\n \"x y\" : INT;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n"
         "FUNCTION_BLOCK FB 1\nVAR\n q : INT;\nEND_VAR\nBEGIN\nEND_FUNCTION_BLOCK\n"
         "DATA_BLOCK DB 8\nSTRUCT\n z : WORD;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         {"x y 0.0 W INT", "z 0.0 W WORD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedSymbols got = read_block_sources({{"s.db", c.source}});
        EXPECT_EQ(placed(got), c.expected);
        EXPECT_TRUE(problems(got).empty()) << problems(got).front();
    }
}

// Each refused block gives one problem at its DATA_BLOCK line and no symbols, and does not
// stand in the way of the block after it.
TEST(BlockSource, RefusesWhatItCannotLayOut) {
    const std::string next =
        "DATA_BLOCK DB 99\nSTRUCT\n ok : INT;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n";
    struct Case {
        const char* what;
        std::string source;
        int block_line;                  // of its DATA_BLOCK
        std::vector<const char*> parts;  // each in the problem's text
    };
    const Case cases[] = {
        {"optimized access",
         "DATA_BLOCK \"Fast\"\n{ ExternalAccessible := 'True'; S7_Optimized_Access := 'TRUE' }\n"
         "VERSION : 0.1\nNON_RETAIN\nVAR\n a : Int;\nEND_VAR\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"data block \"Fast\" has optimized block access and so no addresses",
          "switch off \"Optimized block access\" in the block's properties, compile, and "
          "generate its source again"}},
        {"an instance block of a numbered FB",
         "DATA_BLOCK DB 2\nTITLE =\n FB 1\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"data block DB 2 is an instance block of FB 1"}},
        {"an instance block of a named FB",
         "DATA_BLOCK \"Motor_DB\"\n{ S7_Optimized_Access := 'FALSE' }\nVERSION : 0.1\n"
         "\"Motor\"\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"data block \"Motor_DB\" is an instance block of \"Motor\""}},
        {"an unknown user type",
         "DATA_BLOCK DB 1\nSTRUCT\n a : INT;\n v : "
         "\"Valve\";\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"data block DB 1: unknown type \"Valve\" at s.db:4"}},
        {"an unknown elementary type",
         "DATA_BLOCK DB 1\nSTRUCT\n t : POINTER;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"unknown type POINTER at s.db:3"}},
        {"a numbered user type no source declares",
         "DATA_BLOCK DB 1\nSTRUCT\n t : UDT 7;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"unknown type UDT 7 at s.db:3"}},
        {"a multi-dimensional array",
         "DATA_BLOCK DB 1\nSTRUCT\n m : ARRAY [1..2, 1..3] OF INT;\nEND_STRUCT;\nBEGIN\n"
         "END_DATA_BLOCK\n",
         1,
         {"data block DB 1: a multi-dimensional array at s.db:3"}},
        {"a missing ';'",
         "DATA_BLOCK DB 1\nSTRUCT\n a : INT\n b : INT;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"data block DB 1: expected ';' at s.db:4, found 'b'"}},
        {"a block left open runs into the next",
         "DATA_BLOCK DB 1\nSTRUCT\n a : INT;\nEND_STRUCT;\nBEGIN\n a := 1;\n",
         1,
         {"expected END_DATA_BLOCK at s.db:7, found 'DATA_BLOCK'"}},
        {"a block without a number or name",
         "DATA_BLOCK\nSTRUCT\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"expected the block's number (DB 20) or its name in quotes at s.db:2, found 'STRUCT'"}},
        {"a block with an empty name",
         "DATA_BLOCK \"\"\nSTRUCT\n a : INT;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"expected the block's number (DB 20) or its name in quotes at s.db:1, found '\"\"'"}},
        {"a name left open",
         "DATA_BLOCK DB 1\nSTRUCT\n \"a : INT;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         1,
         {"expected a declaration or END_STRUCT at s.db:3, found '\"a : INT;'"}},
        {"bounds the wrong way round",
         "DATA_BLOCK DB 1\nSTRUCT\n a : ARRAY [3..1] OF INT;\nEND_STRUCT;\nBEGIN\n"
         "END_DATA_BLOCK\n",
         1,
         {"the array [3..1] at s.db:3 does not have 1 to 100000 elements"}},
        {"more elements than the sources may hold",
         "TYPE \"Big\"\nSTRUCT\n a : ARRAY [1..60000] OF BOOL;\nEND_STRUCT;\nEND_TYPE\n"
         "DATA_BLOCK DB 1\nSTRUCT\n a : \"Big\";\n b : \"Big\";\nEND_STRUCT;\nBEGIN\n"
         "END_DATA_BLOCK\n",
         6,
         {"more than 100000 elements"}},
        {"a type that contains itself",
         "TYPE \"Loop\"\nSTRUCT\n a : INT;\n again : \"Loop\";\nEND_STRUCT;\nEND_TYPE\n"
         "DATA_BLOCK DB 1\nSTRUCT\n l : \"Loop\";\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         7,
         {"types nested more than 32 deep", "does a type contain itself?"}},
        {"a broken user type that the block uses",
         "TYPE \"Bad\"\nSTRUCT\n a INT;\nEND_STRUCT;\nEND_TYPE\n"
         "DATA_BLOCK DB 1\nSTRUCT\n b : \"Bad\";\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         6,
         {"its type \"Bad\" could not be read: expected ':' at s.db:3, found 'INT'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedSymbols got = read_block_sources({{"s.db", c.source + next}});
        ASSERT_EQ(got.problems.size(), 1u) << ::testing::PrintToString(problems(got));
        EXPECT_EQ(got.problems[0].where, "s.db:" + std::to_string(c.block_line));
        for (const char* part : c.parts) {
            EXPECT_NE(got.problems[0].text.find(part), std::string::npos)
                << got.problems[0].text << "\n  lacks: " << part;
        }
        // Only the next block's element: nothing of the refused one.
        EXPECT_EQ(placed(got), std::vector<std::string>{"ok 0.0 W INT"});
    }
}

TEST(BlockSource, BrokenTypesNoBlockUsesAreNoProblem) {
    const ImportedSymbols got = read_block_sources(
        {{"a.udt",
          "TYPE \"Unused\"\nSTRUCT\n x : ARRAY [1..2, 1..2] OF INT;\nEND_STRUCT;\n"
          "END_TYPE\nTYPE \"Used\"\nSTRUCT\n y : INT;\nEND_STRUCT;\nEND_TYPE\n"},
         {"b.db",
          "DATA_BLOCK DB 1\nSTRUCT\n u : \"Used\";\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n"}});
    EXPECT_TRUE(problems(got).empty());
    EXPECT_EQ(placed(got), std::vector<std::string>{"u.y 0.0 W INT"});
}

TEST(BlockSource, RecognisesSourcesByTheirBlockOrTypeLines) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"DATA_BLOCK DB 20\r\n", true},
        {"\xEF\xBB\xBF"
         "DATA_BLOCK \"Tanks\"\r\n",
         true},
        {"// generated\n\t  data_block DB20\n", true},
        {"TYPE UDT 1\n", true},
        {"  Type \"Tank\"\n", true},
        {"", false},
        {"DATA_BLOCKS\n", false},
        {"Name;Path;Data Type;Logical Address\n", false},
        {"Type,Address\n", false},
        {"\"Tanks\",\"DB 20\",\"DB 20\",\"\"\r\n", false},
        {"FUNCTION_BLOCK FB 1\n", false},
        {"x := 1; DATA_BLOCK DB 1\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looks_like_block_source(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace pelorin
