// pelorin --import proven on a controller: the simulator holds values at the offsets the
// layout rules give (from this test's own table), the imported profile is scanned in the
// prometheus kind, and every value must come back under its symbol's name. Then the refused
// inputs and their exit codes, the LOGO! preset, and --check of every fixture's profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

constexpr const char* kKinds[] = {"prtg",   "client",     "statistic", "context",
                                  "nagios", "prometheus", "influx"};

RunResult run_import(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--import"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(program_path(), all, dir.path());
}

// A STEP 7 symbol table as "Export" writes it: padded fields, Windows-1252, CR LF.
std::string sdf(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        const std::size_t widths[] = {24, 11, 10, 0};
        for (std::size_t i = 0; i < 4; ++i) {
            std::string field = row[i];
            if (field.size() < widths[i]) {
                field.resize(widths[i], ' ');
            }
            text += (i == 0 ? "\"" : ",\"") + field + "\"";
        }
        text += "\r\n";
    }
    return text;
}

// The same as fixed records: "126," then symbol, address, type and comment, padded.
std::string asc(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        text += "126,";
        const std::size_t widths[] = {24, 12, 10, 80};
        for (std::size_t i = 0; i < 4; ++i) {
            std::string field = row[i];
            field.resize(widths[i], ' ');
            text += field;
        }
        text += "\r\n";
    }
    return text;
}

// The user type and the block, in two sources, as TIA Portal's "Generate source" writes them.
const char* const kTankType =
    "TYPE \"Tank\"\r\n"
    "VERSION : 0.1\r\n"
    "   STRUCT\r\n"
    "      Level : Int;   // cm\r\n"
    "      Full : Bool;\r\n"
    "      Temp : Real;\r\n"
    "   END_STRUCT;\r\n"
    "\r\n"
    "END_TYPE\r\n";

const char* const kTanksBlock =
    "DATA_BLOCK \"Tanks\"\r\n"
    "{ S7_Optimized_Access := 'FALSE' }\r\n"
    "VERSION : 0.1\r\n"
    "NON_RETAIN\r\n"
    "   VAR \r\n"
    "      Running : Bool;   // the farm runs\r\n"
    "      Alarm : Bool;\r\n"
    "      Mode : Byte;\r\n"
    "      Count : DInt := 5;\r\n"
    "      Flags : Array[0..9] of Bool;\r\n"
    "      Name : String[5];\r\n"
    "      Levels : Array[1..3] of Int;\r\n"
    "      Motor : Struct\r\n"
    "         Speed : Real;\r\n"
    "         Ok { S7_SetPoint := 'True'} : Bool;\r\n"
    "         Inner : Struct\r\n"
    "            Hours : UDInt;\r\n"
    "            Code : SInt;\r\n"
    "         END_STRUCT;\r\n"
    "      END_STRUCT;\r\n"
    "      Tank : Array[1..2] of \"Tank\";\r\n"
    "      Delay : S5Time;\r\n"
    "      Cycle : Time;\r\n"
    "      Raw : Word;\r\n"
    "      Signed : Int;\r\n"
    "   END_VAR\r\n"
    "\r\n"
    "\r\n"
    "BEGIN\r\n"
    "   Count := 5;\r\n"
    "\r\n"
    "END_DATA_BLOCK\r\n";

const char* const kClassicBlock =
    "DATA_BLOCK DB 21\r\n"
    "TITLE =\r\n"
    "VERSION : 0.1\r\n"
    "\r\n"
    "  STRUCT \t\r\n"
    "   Pressure : REAL ;\t//bar\r\n"
    "   Valves : ARRAY  [1 .. 3 ] OF BOOL ;\t\r\n"
    "   Setpoint : INT  := 5;\t\r\n"
    "  END_STRUCT ;\t\r\n"
    "BEGIN\r\n"
    "   Pressure := 1.000000e+000; \r\n"
    "END_DATA_BLOCK\r\n";

struct Placed {
    const char* channel;  // the name the value must come back under
    const char* address;  // as the profile and the metrics write it
    int block;            // -1: the merkers
    int at;
    const char* json;   // the simulator's value at `at`, e.g. "\"int\": 150"
    const char* value;  // as the prometheus kind writes it
};

// Where the layout rules put each element, and the value placed there. Bits are set per byte
// below, from the bit entries of this table.
const Placed kPlaced[] = {
    {"Tanks.Running", "DB20.DBX0.0", 20, 0, nullptr, "1"},
    {"Tanks.Alarm", "DB20.DBX0.1", 20, 0, nullptr, "0"},
    {"Tanks.Mode", "DB20.DBB1", 20, 1, "\"byte\": 200", "200"},
    {"Tanks.Count", "DB20.DBD2", 20, 2, "\"dint\": -123456", "-123456"},
    {"Tanks.Flags[0]", "DB20.DBX6.0", 20, 6, nullptr, "1"},
    {"Tanks.Flags[1]", "DB20.DBX6.1", 20, 6, nullptr, "0"},
    {"Tanks.Flags[2]", "DB20.DBX6.2", 20, 6, nullptr, "0"},
    {"Tanks.Flags[3]", "DB20.DBX6.3", 20, 6, nullptr, "1"},
    {"Tanks.Flags[4]", "DB20.DBX6.4", 20, 6, nullptr, "0"},
    {"Tanks.Flags[5]", "DB20.DBX6.5", 20, 6, nullptr, "1"},
    {"Tanks.Flags[6]", "DB20.DBX6.6", 20, 6, nullptr, "0"},
    {"Tanks.Flags[7]", "DB20.DBX6.7", 20, 6, nullptr, "0"},
    {"Tanks.Flags[8]", "DB20.DBX7.0", 20, 7, nullptr, "0"},
    {"Tanks.Flags[9]", "DB20.DBX7.1", 20, 7, nullptr, "1"},
    {"Tanks.Levels[1]", "DB20.DBW16", 20, 16, "\"int\": 100", "100"},
    {"Tanks.Levels[2]", "DB20.DBW18", 20, 18, "\"int\": -200", "-200"},
    {"Tanks.Levels[3]", "DB20.DBW20", 20, 20, "\"int\": 300", "300"},
    {"Tanks.Motor.Speed", "DB20.DBD22", 20, 22, "\"real\": 12.5", "12.5"},
    {"Tanks.Motor.Ok", "DB20.DBX26.0", 20, 26, nullptr, "1"},
    {"Tanks.Motor.Inner.Hours", "DB20.DBD28", 20, 28, "\"udint\": 4000000000", "4000000000"},
    {"Tanks.Motor.Inner.Code", "DB20.DBB32", 20, 32, "\"sint\": -5", "-5"},
    {"Tanks.Tank[1].Level", "DB20.DBW34", 20, 34, "\"int\": 150", "150"},
    {"Tanks.Tank[1].Full", "DB20.DBX36.0", 20, 36, nullptr, "1"},
    {"Tanks.Tank[1].Temp", "DB20.DBD38", 20, 38, "\"real\": 20.25", "20.25"},
    {"Tanks.Tank[2].Level", "DB20.DBW42", 20, 42, "\"int\": 250", "250"},
    {"Tanks.Tank[2].Full", "DB20.DBX44.0", 20, 44, nullptr, "0"},
    {"Tanks.Tank[2].Temp", "DB20.DBD46", 20, 46, "\"real\": -3.5", "-3.5"},
    {"Tanks.Delay", "DB20.DBW50", 20, 50, "\"s5time\": 2000", "2"},
    {"Tanks.Cycle", "DB20.DBD52", 20, 52, "\"time\": 1500", "1.5"},
    {"Tanks.Raw", "DB20.DBW56", 20, 56, "\"word\": 65000", "65000"},
    {"Tanks.Signed", "DB20.DBW58", 20, 58, "\"int\": -32000", "-32000"},
    {"Pressure", "DB21.DBD0", 21, 0, "\"real\": 1.75", "1.75"},
    {"Valves[1]", "DB21.DBX4.0", 21, 4, nullptr, "0"},
    {"Valves[2]", "DB21.DBX4.1", 21, 4, nullptr, "1"},
    {"Valves[3]", "DB21.DBX4.2", 21, 4, nullptr, "0"},
    {"Setpoint", "DB21.DBW6", 21, 6, "\"int\": -7", "-7"},
    {"F\xC3\xBCllstand", "MW10", -1, 10, "\"int\": -42", "-42"},
    {"Pumpe_an", "M12.0", -1, 12, nullptr, "1"},
    {"Z\xC3\xA4hler", "MD14", -1, 14, "\"dint\": 77", "77"},
};

// The simulator's configuration: the values of the table, and each byte's bits at once.
std::string placed_json() {
    std::map<int, std::vector<std::string>> values;   // by block, -1 the merkers
    std::map<std::pair<int, int>, std::string> bits;  // by block and byte
    for (const Placed& p : kPlaced) {
        if (p.json != nullptr) {
            values[p.block].push_back("{\"at\": " + std::to_string(p.at) + ", " + p.json + "}");
            continue;
        }
        const std::string address(p.address);
        const std::string bit = address.substr(address.rfind('.') + 1);
        std::string& entry = bits[{p.block, p.at}];
        entry += (entry.empty() ? "" : ", ") + std::string("\"") + bit +
                 "\": " + (std::string(p.value) == "1" ? "true" : "false");
    }
    for (const auto& [where, entry] : bits) {
        values[where.first].push_back("{\"at\": " + std::to_string(where.second) + ", \"bits\": {" +
                                      entry + "}}");
    }
    auto area = [&](int block) {
        std::string list;
        for (const std::string& v : values[block]) {
            list += (list.empty() ? "" : ", ") + v;
        }
        return "{\"size\": 64, \"values\": [" + list + "]}";
    };
    return "{\"merkers\": " + area(-1) + ", \"dbs\": {\"20\": " + area(20) +
           ", \"21\": " + area(21) + "}}";
}

// pelorin_value lines by channel: the value and the address label.
std::map<std::string, std::pair<std::string, std::string>> values_by_channel(
    const std::string& document) {
    std::map<std::string, std::pair<std::string, std::string>> found;
    std::istringstream lines(document);
    std::string line;
    auto label = [](const std::string& text, const std::string& name) {
        const std::size_t at = text.find(name + "=\"");
        if (at == std::string::npos) {
            return std::string();
        }
        const std::size_t from = at + name.size() + 2;
        return text.substr(from, text.find('"', from) - from);
    };
    while (std::getline(lines, line)) {
        if (line.rfind("pelorin_value{", 0) == 0) {
            found[label(line, "channel")] = {line.substr(line.rfind(' ') + 1),
                                             label(line, "address")};
        }
    }
    return found;
}

// The requests the import lists at the top of its profile.
std::vector<std::string> listed_requests(const std::string& profile) {
    std::vector<std::string> requests;
    std::istringstream lines(profile);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("#   ", 0) == 0) {
            requests.push_back(line.substr(4, line.find('\r') - 4));
        }
    }
    return requests;
}

TEST(Import, EveryValueComesBackUnderItsSymbolsName) {
    Simulator plc(placed_json());
    TempDir sources;
    // The symbol table numbers the block "Tanks", in Windows-1252 with umlauts.
    sources.write("Symbols.sdf", sdf({{"Tanks", "DB 20", "DB 20", "Tank farm"},
                                      {"F\xFCllstand", "MW 10", "INT", "F\xFCllstand in cm"},
                                      {"Pumpe_an", "M 12.0", "BOOL", "Pumpe l\xE4uft"},
                                      {"Z\xE4hler", "MD 14", "DINT", ""},
                                      {"Takt", "T 1", "TIMER", ""}}));
    sources.write("Tank.udt", kTankType);
    sources.write("Tanks.db", kTanksBlock);
    sources.write("Pressure.db", kClassicBlock);

    const RunResult import =
        run_import(sources, {"Symbols.sdf", "Tanks.db", "Tank.udt", "Pressure.db", "--address",
                             plc.address(), "--rack", "0", "--slot", "2"});
    // The block's own symbol, the timer and the STRING are left out, each named.
    EXPECT_EQ(exit_code(import), 1) << import.err;
    for (const char* named : {"Symbols.sdf:1: Tanks (DB 20): a block is not a variable, left out",
                              "Symbols.sdf:5: Takt (T 1): timers are not read, left out",
                              "type STRING[5] is not read, left out"}) {
        EXPECT_NE(import.err.find(named), std::string::npos) << named << "\n" << import.err;
        EXPECT_NE(import.out.find(std::string(named).substr(0, std::string(named).size() - 10)),
                  std::string::npos)
            << "a comment in the profile too: " << named;
    }
    EXPECT_NE(import.out.find("# F\xC3\xBCllstand in cm\r\n* MW10: F\xC3\xBCllstand;Type=Int\r\n"),
              std::string::npos)
        << import.out;

    Installation site("prometheus");
    site.profile_text("Imported.prf", import.out);
    const std::vector<std::string> requests = listed_requests(import.out);
    EXPECT_EQ(requests, (std::vector<std::string>{"Merkers,Strt=10,To=14", "DBase=20,Strt=0,To=58",
                                                  "DBase=21,Strt=0,To=6"}));
    std::map<std::string, std::pair<std::string, std::string>> read;
    for (const std::string& request : requests) {
        const RunResult scan = run_pelorin(site, {"Imported.prf", request});
        EXPECT_TRUE(ended_cleanly(scan)) << scan.err;
        std::istringstream lines(scan.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("pelorin_read_ok{", 0) == 0) {
                EXPECT_EQ(line.substr(line.size() - 2), " 1") << line;
            }
        }
        for (auto& [channel, value] : values_by_channel(scan.out)) {
            read[channel] = value;
        }
    }
    std::map<std::string, std::pair<std::string, std::string>> expected;
    for (const Placed& p : kPlaced) {
        expected[p.channel] = {p.value, p.address};
    }
    EXPECT_EQ(read, expected);
}

TEST(Import, RefusedInputsAreNamedWithoutAPartialLine) {
    TempDir dir;
    dir.write("Optimized.db",
              "DATA_BLOCK \"Fast\"\r\n{ S7_Optimized_Access := 'TRUE' }\r\nVERSION : 0.1\r\n"
              "   VAR\r\n      Speed : Real;\r\n   END_VAR\r\nBEGIN\r\nEND_DATA_BLOCK\r\n");
    dir.write("Unnumbered.db",
              "DATA_BLOCK \"Loose\"\r\n{ S7_Optimized_Access := 'FALSE' }\r\nVERSION : 0.1\r\n"
              "   VAR\r\n      Speed : Real;\r\n   END_VAR\r\nBEGIN\r\nEND_DATA_BLOCK\r\n");
    dir.write("Broken.sdf",
              sdf({{"Eins", "MW 2", "INT", ""}}) +
                  "\"Zwei                    \",\"MW 4       ,\"INT       \",\"\"\r\n" +
                  sdf({{"Drei", "MW 6", "WORD", ""}}));
    dir.write("Truncated.xlsx", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10));
    dir.write("Notes.txt", "nothing an engineering tool writes\r\n");

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
        const char* absent;  // no variable line of it
    };
    const Case cases[] = {
        {{"Optimized.db"}, 1, "Optimized block access", "* DB"},
        {{"Unnumbered.db"},
         1,
         "data block \"Loose\" has no number: give --db Loose=NUMBER",
         "* DB"},
        {{"Broken.sdf"}, 1, "Broken.sdf:2:", "Zwei"},
        {{"Truncated.xlsx"}, 2, "pelorin --import: Truncated.xlsx: ", "* "},
        {{"Missing.sdf"}, 2, "pelorin --import: Missing.sdf: No such file or directory", "* "},
        {{"Notes.txt"}, 2, "pelorin --import: Notes.txt: of no known format", "* "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult run = run_import(dir, c.args);
        EXPECT_EQ(exit_code(run), c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(c.absent), std::string::npos) << run.out;
    }
    // The lines around a broken one are imported.
    const RunResult broken = run_import(dir, {"Broken.sdf"});
    EXPECT_NE(broken.out.find("* MW2: Eins;Type=Int\r\n"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("* MW6: Drei;\r\n"), std::string::npos) << broken.out;
    // With its number, the unnumbered block is imported whole.
    const RunResult numbered = run_import(dir, {"Unnumbered.db", "--db", "Loose=7"});
    EXPECT_EQ(exit_code(numbered), 0) << numbered.err;
    EXPECT_NE(numbered.out.find("* DB7.DBD0: Loose.Speed;;Real\r\n"), std::string::npos)
        << numbered.out;
}

TEST(Import, ALogoPresetReadsItsVmAddresses) {
    Simulator plc(R"({"dbs": {"1": {"size": 1500, "values": [
        {"at": 1024, "bits": {"0": true}}, {"at": 1126, "int": -1234}]}}})");
    TempDir dir;
    const RunResult import = run_import(dir, {"--logo", "0BA8", "--address", plc.address()});
    ASSERT_EQ(exit_code(import), 0) << import.err;
    Installation site("prometheus");
    site.profile_text("Logo.prf", import.out);
    const std::vector<std::string> requests = listed_requests(import.out);
    ASSERT_EQ(requests, std::vector<std::string>{"DBase=1,Strt=1024,To=1436"});
    const RunResult scan = run_pelorin(site, {"Logo.prf", requests.front()});
    EXPECT_TRUE(ended_cleanly(scan)) << scan.err;
    const auto read = values_by_channel(scan.out);
    EXPECT_EQ(read.at("I1"), std::make_pair(std::string("1"), std::string("DB1.DBX1024.0")));
    EXPECT_EQ(read.at("I2").first, "0");
    EXPECT_EQ(read.at("AM5"), std::make_pair(std::string("-1234"), std::string("DB1.DBW1126")));
    EXPECT_EQ(read.size(), 364U);
}

// Each source in its exact byte form, imported with a header, then checked in every kind.
TEST(Import, EveryFixturesProfilePassesTheCheckInEveryKind) {
    TempDir dir;
    dir.write("Table.sdf", sdf({{"Start", "I 0.0", "BOOL", "Start button"},
                                {"Stop", "E 0.1", "BOOL", "Halt"},
                                {"Lamp", "Q 4.0", "BOOL", ""},
                                {"Level", "MW 10", "INT", "Salt & pepper <cm>"}}));
    dir.write("Table.seq",
              "\tE 0.0\tStart\tStart button\r\n\tMW 10\tLevel\t\r\n\tMD 12\tCounter\tpieces\r\n");
    dir.write("Table.asc", asc({{"Start", "E       0.0", "BOOL", "Start button"},
                                {"Level", "MW     10", "INT", ""}}));
    dir.write("Tags.csv",
              "Name;Path;Data Type;Logical Address;Comment;Hmi Visible\r\n"
              "Start;Default tag table;Bool;%I0.0;\"Start; the button\";True\r\n"
              "Lamp;Default tag table;Bool;%A4.0;;True\r\n"
              "Level;Default tag table;Int;%MW10;;True\r\n");
    dir.write("Tank.udt", kTankType);
    dir.write("Tanks.db", kTanksBlock);
    dir.write("Pressure.db", kClassicBlock);
    const std::string script = dir.write(
        "make_xlsx.py",
        "import openpyxl, sys\n"
        "book = openpyxl.Workbook()\n"
        "sheet = book.active\n"
        "sheet.title = 'PLC Tags'\n"
        "sheet.append(['Name', 'Path', 'Data Type', 'Logical Address', 'Comment'])\n"
        "sheet.append(['Start', 'Default tag table', 'Bool', '%I0.0', 'Start button'])\n"
        "sheet.append(['Lamp', 'Default tag table', 'Bool', '%Q4.0', None])\n"
        "sheet.append(['Level', 'Default tag table', 'Int', '%MW10', 'F\\u00fcllstand'])\n"
        "book.save(sys.argv[1])\n");
    const RunResult made =
        run_program("/usr/bin/python3", {script, dir.path() + "/Tags.xlsx"}, dir.path());
    ASSERT_EQ(exit_code(made), 0) << "python3-openpyxl makes the xlsx fixture: " << made.err;

    const std::vector<std::vector<std::string>> imports = {
        {"Table.sdf"},  {"Table.seq"}, {"Table.asc"},
        {"Tags.csv"},   {"Tags.xlsx"}, {"Tanks.db", "Tank.udt", "--db", "Tanks=20"},
        {"Pressure.db"}};
    for (const auto& sources : imports) {
        SCOPED_TRACE(sources.front());
        std::vector<std::string> args = sources;
        args.insert(args.end(), {"--address", "192.0.2.10", "--rack", "0", "--slot", "2"});
        const RunResult import = run_import(dir, args);
        EXPECT_LE(exit_code(import), 1) << import.err;
        EXPECT_NE(import.out.find("\r\n* "), std::string::npos) << import.out;
        // The same sources always give the same bytes.
        EXPECT_EQ(run_import(dir, args).out, import.out);
        for (const char* kind : kKinds) {
            Installation site(kind);
            site.profile_text("Imported.prf", import.out);
            const RunResult check = run_pelorin(site, {"--check", "Imported.prf"});
            EXPECT_EQ(exit_code(check), 0) << kind << ":\n" << check.out << import.out;
        }
    }
}

// docs/import.md: each command's profile as the page shows it, and the worked example's
// messages and scan. A "..." line in a shown block stands for lines left out there.
struct Fence {
    std::string language;
    std::string text;
};

std::vector<Fence> fences_of(const std::string& page) {
    std::vector<Fence> fences;
    std::istringstream lines(page);
    std::string line;
    Fence* open = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            if (open == nullptr) {
                fences.push_back({line.substr(3), ""});
                open = &fences.back();
            } else {
                open = nullptr;
            }
        } else if (open != nullptr) {
            open->text += line + "\n";
        }
    }
    return fences;
}

// Whether the pieces of `shown` between its "..." lines stand in `text` in that order.
bool shows(const std::string& text, const std::string& shown) {
    std::size_t at = 0;
    std::istringstream lines(shown);
    std::string piece;
    std::string line;
    auto find_piece = [&]() {
        if (piece.empty()) {
            return true;
        }
        const std::size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            return false;
        }
        at = found + piece.size();
        piece.clear();
        return true;
    };
    while (std::getline(lines, line)) {
        if (line == "...") {
            if (!find_piece()) {
                return false;
            }
        } else {
            piece += line + "\n";
        }
    }
    return find_piece();
}

std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> words_of(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

TEST(ImportDocs, EachCommandPrintsTheProfileThePageShows) {
    const std::vector<Fence> fences = fences_of(read_file(PELORIN_E2E_DOCS "/import.md"));
    std::size_t commands = 0;
    for (std::size_t i = 0; i + 1 < fences.size(); ++i) {
        const std::vector<std::string> words = words_of(fences[i].text);
        if (fences[i].language != "sh" || words.size() < 2 || words[0] != "pelorin") {
            continue;
        }
        ++commands;
        SCOPED_TRACE(fences[i].text);
        const std::vector<std::string> args(words.begin() + 1, words.end());
        const RunResult run = run_program(program_path(), args, PELORIN_E2E_EXAMPLES "/import");
        EXPECT_LE(exit_code(run), 1) << run.err;
        EXPECT_TRUE(shows(without_cr(run.out), fences[i + 1].text)) << run.out;
    }
    EXPECT_EQ(commands, 5U);
}

TEST(ImportDocs, TheWorkedExampleScansAsThePageShows) {
    const std::vector<Fence> fences = fences_of(read_file(PELORIN_E2E_DOCS "/import.md"));
    std::size_t first = 0;
    while (first < fences.size() && fences[first].language != "sh") {
        ++first;
    }
    ASSERT_LT(first + 3, fences.size());
    std::string json = read_file(PELORIN_E2E_EXAMPLES "/boiler-plc.json");
    const std::size_t address = json.find("\"address\"");
    json.erase(address, json.find('\n', address) - address + 1);
    Simulator plc(json);
    std::vector<std::string> args = words_of(fences[first].text);
    args.erase(args.begin());
    for (std::string& arg : args) {
        if (arg == "127.0.0.102") {
            arg = plc.address();
        }
    }
    const RunResult import = run_program(program_path(), args, PELORIN_E2E_EXAMPLES "/import");
    EXPECT_EQ(exit_code(import), 1);
    EXPECT_EQ(without_cr(import.err), fences[first + 2].text);

    Installation site;
    site.profile_text("Boiler.prf", import.out);
    const RunResult scan = run_pelorin(site, {"Boiler.prf", "DBase=5,Strt=0,To=16"});
    EXPECT_TRUE(ended_cleanly(scan)) << scan.err;
    // The document begins and ends with an empty line, which the page leaves out.
    EXPECT_EQ(without_cr(scan.out), "\n" + fences[first + 3].text + "\n");
}

}  // namespace
}  // namespace pelorin::e2e
