// The profile made from symbols: which line each address and type becomes, or why it is left
// out; safe names; the requests; the header; the LOGO! presets.
#include "import/compose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/logo.h"
#include "import/symbol_address.h"

namespace pelorin {
namespace {

Symbol symbol_at(const std::string& address, const std::string& type, const std::string& name) {
    Symbol symbol;
    symbol.name = name;
    symbol.address = address;
    symbol.type = type;
    symbol.where = "table.sdf:1";
    std::string err;
    EXPECT_TRUE(parse_symbol_address(address, &symbol.at, &err)) << address << ": " << err;
    return symbol;
}

ComposedProfile compose(const std::vector<Symbol>& symbols, ImportSettings settings = {}) {
    ImportedSymbols imported;
    imported.symbols = symbols;
    if (settings.sources.empty()) {
        settings.sources = {"table.sdf"};
        settings.description = "table";
    }
    return compose_profile(imported, settings);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool has_line(const ComposedProfile& profile, const std::string& line) {
    for (const std::string& l : lines_of(profile.text)) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

struct AddressCase {
    const char* address;
    const char* type;
    const char* line;    // the variable line, or empty when left out
    const char* reason;  // the reason when left out
};

// Both mnemonics and TIA's form, every type a profile reads, and each reason to leave out.
const AddressCase kAddressCases[] = {
    {"E 0.1", "BOOL", "* E0.1: S;", ""},
    {"I 0.1", "BOOL", "* E0.1: S;", ""},
    {"%I1.7", "Bool", "* E1.7: S;", ""},
    {"A 4.0", "BOOL", "* A4.0: S;", ""},
    {"Q 4.0", "BOOL", "* A4.0: S;", ""},
    {"%Q4.1", "Bool", "* A4.1: S;", ""},
    {"M 10.3", "BOOL", "* M10.3: S;", ""},
    {"EB 1", "BYTE", "* EB1: S;", ""},
    {"IB1", "CHAR", "* EB1: S;", ""},
    {"AB 2", "USINT", "* AB2: S;", ""},
    {"QB 2", "SINT", "* AB2: S;Type=SInt", ""},
    {"EW 2", "WORD", "* EW2: S;", ""},
    {"%IW2", "UInt", "* EW2: S;", ""},
    {"AW 4", "INT", "* AW4: S;Type=Int", ""},
    {"%AW4", "Int", "* AW4: S;Type=Int", ""},
    {"MW 10", "S5TIME", "* MW10: S;Type=S5Time", ""},
    {"MD 12", "DWORD", "* MD12: S;Type=DWord", ""},
    {"%MD12", "UDInt", "* MD12: S;Type=UDInt", ""},
    {"ED 8", "DINT", "* ED8: S;", ""},
    {"%QD8", "Real", "* AD8: S;;Real", ""},
    {"MD 16", "TIME", "* MD16: S;Type=Time", ""},
    {"DB20.DBW2", "INT", "* DB20.DBW2: S;Type=Int", ""},
    {"DB20.DBX0.7", "BOOL", "* DB20.DBX0.7: S;", ""},
    // STEP 7's default type for a size the source does not type (.SEQ).
    {"MW 20", "", "* MW20: S;", ""},
    {"MD 20", "", "* MD20: S;Type=DWord", ""},
    {"T 1", "TIMER", "", "timers are not read"},
    {"Z 3", "COUNTER", "", "counters are not read"},
    {"C 3", "COUNTER", "", "counters are not read"},
    {"FB 1", "FB 1", "", "a block is not a variable"},
    {"DB 20", "DB 20", "", "a block is not a variable"},
    {"PEW 256", "WORD", "", "peripheral addresses are not read"},
    {"PIW 256", "INT", "", "peripheral addresses are not read"},
    {"PAW 256", "WORD", "", "peripheral addresses are not read"},
    {"%IW64:P", "Word", "", "peripheral addresses are not read"},
    {"MD 30", "DATE_AND_TIME", "", "type DATE_AND_TIME is not read"},
    {"MW 30", "DATE", "", "type DATE is not read"},
    {"MD 30", "TOD", "", "type TIME_OF_DAY is not read"},
    {"MB 30", "STRING[10]", "", "type STRING[10] is not read"},
    {"MW 30", "REAL", "", "type REAL does not fit a word"},
    {"M 30.0", "INT", "", "type INT does not fit a bit"},
    {"MW 65536", "WORD", "", "address above 65535"},
};

TEST(Compose, EachAddressAndTypeGivesItsLineOrItsReason) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.type);
        const ComposedProfile profile = compose({symbol_at(c.address, c.type, "S")});
        if (*c.line != '\0') {
            EXPECT_TRUE(profile.complete);
            EXPECT_TRUE(has_line(profile, c.line)) << profile.text;
        } else {
            EXPECT_FALSE(profile.complete);
            const std::string message =
                "table.sdf:1: S (" + std::string(c.address) + "): " + c.reason + ", left out";
            EXPECT_EQ(profile.messages.front(), message);
            EXPECT_TRUE(
                has_line(profile, "# table.sdf:1: S (" + std::string(c.address) + "): " + c.reason))
                << profile.text;
            for (const std::string& line : lines_of(profile.text)) {
                EXPECT_NE(line.rfind("* ", 0), 0U) << "no variable line: " << line;
            }
        }
    }
}

TEST(Compose, NamesThatWouldBreakAProfileOrTheXmlTakeLookAlikes) {
    const struct {
        const char* given;
        const char* written;
    } cases[] = {
        {"Salt & pepper", "Salt \xEF\xBC\x86 pepper"},
        {"a;b",
         "a\xEF\xBC\x9B"
         "b"},
        {"x<y", "x\xE2\x80\xB9y"},
        {"end]]>", "end]]\xE2\x80\xBA"},
        {"tab\there", "tab here"},
        {"plain > ok", "plain > ok"},
    };
    for (const auto& c : cases) {
        bool changed = false;
        EXPECT_EQ(safe_name(c.given, &changed), c.written);
        EXPECT_EQ(changed, std::string(c.given) != c.written) << c.given;
    }
    // A change is named on standard error; the symbol is still imported.
    const ComposedProfile profile = compose({symbol_at("MW 10", "INT", "Salt & pepper")});
    EXPECT_TRUE(profile.complete);
    EXPECT_TRUE(has_line(profile, "* MW10: Salt \xEF\xBC\x86 pepper;Type=Int"));
    EXPECT_EQ(profile.messages.front(),
              "table.sdf:1: name \"Salt & pepper\" written as \"Salt \xEF\xBC\x86 pepper\"");
}

TEST(Compose, ALongNameIsCutWithinTheLineRuleAndNeverInACharacter) {
    std::string name;
    for (int i = 0; i < 60; ++i) {
        name += "\xC3\xBC";  // ü, two bytes
    }
    const ComposedProfile profile = compose({symbol_at("DB20.DBD4", "REAL", name)});
    bool found = false;
    for (const std::string& line : lines_of(profile.text)) {
        if (line.rfind("* DB20.DBD4: ", 0) == 0) {
            found = true;
            EXPECT_LE(line.size() - 2, 99U);
            EXPECT_EQ(line.substr(line.size() - 6), ";;Real");
            const std::string kept = line.substr(13, line.size() - 13 - 6);
            EXPECT_EQ(kept.size() % 2, 0U) << "cut between characters";
            EXPECT_EQ(name.rfind(kept, 0), 0U);
        }
    }
    EXPECT_TRUE(found) << profile.text;
    EXPECT_TRUE(profile.complete);
}

TEST(Compose, SortsAsAScanReadsAndKeepsCommentsAboveTheirLines) {
    std::vector<Symbol> symbols = {
        symbol_at("DB3.DBW0", "INT", "Later block"), symbol_at("MW 10", "WORD", "Word"),
        symbol_at("M 10.1", "BOOL", "Bit 1"),        symbol_at("MB 10", "BYTE", "Byte"),
        symbol_at("M 10.0", "BOOL", "Bit 0"),        symbol_at("MW 9", "WORD", "Nine"),
        symbol_at("A 0.0", "BOOL", "Out"),           symbol_at("E 0.0", "BOOL", "In"),
    };
    symbols[1].comment = "Füllstand\r\nim Tank";
    const ComposedProfile profile = compose(symbols);
    std::vector<std::string> variables;
    std::vector<std::string> lines = lines_of(profile.text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("* ", 0) == 0) {
            variables.push_back(lines[i]);
        }
        if (lines[i] == "* MW10: Word;") {
            EXPECT_EQ(lines[i - 1], "# Füllstand  im Tank");
        }
    }
    EXPECT_EQ(variables,
              (std::vector<std::string>{"* E0.0: In;", "* A0.0: Out;", "* MW9: Nine;",
                                        "* M10.0: Bit 0;", "* M10.1: Bit 1;", "* MB10: Byte;",
                                        "* MW10: Word;", "* DB3.DBW0: Later block;Type=Int"}));
    for (const char* request : {"#   Input,Strt=0,To=0", "#   Output,Strt=0,To=0",
                                "#   Merkers,Strt=9,To=10", "#   DBase=3,Strt=0,To=0"}) {
        EXPECT_TRUE(has_line(profile, request)) << request << "\n" << profile.text;
    }
    // The same symbols always give the same bytes.
    EXPECT_EQ(compose(symbols).text, profile.text);
}

TEST(Compose, RequestsSplitWithinAThousandAndTwentyFourVariablesAtAByteBoundary) {
    // 1,023 words, then a byte's eight bits: the bits cannot share the first request whole.
    std::vector<Symbol> symbols;
    for (int i = 0; i < 1023; ++i) {
        symbols.push_back(
            symbol_at("MW " + std::to_string(2 * i), "WORD", "W" + std::to_string(i)));
    }
    for (int bit = 0; bit < 8; ++bit) {
        symbols.push_back(symbol_at("M 2046." + std::to_string(bit), "BOOL", "B"));
    }
    const ComposedProfile profile = compose(symbols);
    EXPECT_TRUE(has_line(profile, "#   Merkers,Strt=0,To=2044")) << profile.text.substr(0, 400);
    EXPECT_TRUE(has_line(profile, "#   Merkers,Strt=2046,To=2046"));
    std::vector<std::string> requests;
    for (const std::string& message : profile.messages) {
        if (message.rfind("request: ", 0) == 0) {
            requests.push_back(message);
        }
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"request: Merkers,Strt=0,To=2044",
                                                  "request: Merkers,Strt=2046,To=2046"}));
}

TEST(Compose, TheHeaderIsWrittenWithAnAddressAndOtherwiseLeftToFillIn) {
    const std::vector<Symbol> symbols = {symbol_at("MW 10", "INT", "Level")};
    ImportSettings settings;
    settings.sources = {"table.sdf"};
    settings.description = "Boiler";
    settings.address = "192.0.2.10";
    settings.rack = "0";
    settings.slot = "2";
    const ComposedProfile written = compose(symbols, settings);
    for (const char* line :
         {"Description: Boiler", "IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2"}) {
        EXPECT_TRUE(has_line(written, line)) << line;
    }
    settings.address.clear();
    settings.rack.clear();
    settings.slot.clear();
    const ComposedProfile to_fill = compose(symbols, settings);
    for (const char* line : {"# IP-Addr....: ", "# SPS-Rack...: ", "# SPS-Slot...: "}) {
        EXPECT_TRUE(has_line(to_fill, line)) << line;
    }
    EXPECT_EQ(to_fill.messages.back(),
              "no --address: the header's address, rack and slot are comments to fill in");
}

TEST(Compose, ABlockNamedBySymbolTakesItsNumberOrIsLeftOut) {
    Symbol element = symbol_at("DB20.DBW2", "INT", "Tanks.Level");
    element.at.block = -1;
    element.block_name = "Tanks";
    element.address = "\"Tanks\".DBW2";
    const ComposedProfile unnumbered = compose({element});
    EXPECT_FALSE(unnumbered.complete);
    EXPECT_EQ(unnumbered.messages.front(),
              "table.sdf:1: Tanks.Level (\"Tanks\".DBW2): data block \"Tanks\" has no number: "
              "give --db Tanks=NUMBER or its symbol table, left out");

    ImportSettings settings;
    settings.sources = {"tanks.db"};
    settings.block_numbers["Tanks"] = 21;
    EXPECT_TRUE(has_line(compose({element}, settings), "* DB21.DBW2: Tanks.Level;Type=Int"));
    // A symbol table's "DB 20" entry of that name numbers it as well (and is itself left out).
    const ComposedProfile by_table = compose({symbol_at("DB 20", "DB 20", "Tanks"), element});
    EXPECT_TRUE(has_line(by_table, "* DB20.DBW2: Tanks.Level;Type=Int")) << by_table.text;
}

struct LogoCase {
    const char* model;
    const char* line;
};

TEST(Logo, PresetsNameEachValueAtItsVmAddress) {
    const LogoCase cases[] = {
        {"0BA8", "* DB1.DBX1024.0: I1;"},          {"0BA8", "* DB1.DBX1025.0: I9;"},
        {"0BA8", "* DB1.DBX1026.7: I24;"},         {"0BA8", "* DB1.DBW1032: AI1;Type=Int"},
        {"0BA8", "* DB1.DBX1066.3: Q20;"},         {"0BA8", "* DB1.DBX1104.0: M1;"},
        {"0BA8", "* DB1.DBW1118: AM1;Type=Int"},   {"0BA8", "* DB1.DBW1120: AM2;Type=Int"},
        {"0BA8", "* DB1.DBW1126: AM5;Type=Int"},   {"0BA8", "* DB1.DBW1244: AM64;Type=Int"},
        {"0BA8", "* DB1.DBX1246.3: NI4;"},         {"0BA8", "* DB1.DBW1324: NAI32;Type=Int"},
        {"0BA8", "* DB1.DBW1436: NAQ16;Type=Int"}, {"0BA7", "* DB1.DBX923.0: I1;"},
        {"0BA7", "* DB1.DBW926: AI1;Type=Int"},    {"0BA7", "* DB1.DBX943.7: Q16;"},
        {"0BA7", "* DB1.DBX951.2: M27;"},          {"0BA7", "* DB1.DBW982: AM16;Type=Int"},
    };
    for (const LogoCase& c : cases) {
        ImportedSymbols imported;
        std::string err;
        ASSERT_TRUE(logo_symbols(c.model, &imported, &err)) << err;
        ImportSettings settings;
        settings.sources = {std::string("--logo ") + c.model};
        settings.logo = true;
        settings.address = "192.0.2.20";
        const ComposedProfile profile = compose_profile(imported, settings);
        EXPECT_TRUE(has_line(profile, c.line)) << c.model << " " << c.line;
        EXPECT_TRUE(profile.complete);
        EXPECT_TRUE(has_line(profile, "SPS-Type...: LOGO!"));
    }
    // The module's own counts, and one request for the whole V memory.
    ImportedSymbols logo8;
    std::string err;
    ASSERT_TRUE(logo_symbols("0BA8", &logo8, &err));
    EXPECT_EQ(logo8.symbols.size(), 24U + 20 + 64 + 8 + 8 + 64 + 64 + 32 + 64 + 16);
    ImportedSymbols logo7;
    ASSERT_TRUE(logo_symbols("0BA7", &logo7, &err));
    EXPECT_EQ(logo7.symbols.size(), 24U + 16 + 27 + 8 + 2 + 16);
    EXPECT_FALSE(logo_symbols("0BA6", &logo7, &err));
    EXPECT_EQ(err, "LOGO! model \"0BA6\" unknown: 0BA7 or 0BA8 (LOGO! 8)");
}

}  // namespace
}  // namespace pelorin
