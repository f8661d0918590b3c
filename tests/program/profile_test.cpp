// The profile reader and the selection: header rules, which variable lines
// are selected, their order, and input that is not what an editor writes.
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/request.h"
#include "platform/line_reader.h"
#include "profile/header.h"
#include "profile/selection.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// Feeds profile text held in memory to the line splitter, the header reader and the variable
// selection, and compares the results with exact expectations. lines_of exercises the splitter
// alone. Reading runs the whole chain: parse the request, open a selection state from it, read the
// profile once into header and state, then close the state into the ordered list. The idle and
// spacing tests also pass their header through apply_header, which turns the text into settings or
// reports a problem. The last tests give the same chain binary bytes, very long lines and a
// million lines.
std::vector<std::string> lines_of(std::string_view bytes) {
    MemoryLineSource source(bytes);
    std::vector<std::string> lines;
    std::string line;
    while (source.next(line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(LineSource, SplitsAtLfAndCrLfOnly) {
    using Lines = std::vector<std::string>;
    // No bytes give no line at all, while a single LF gives one empty line.
    EXPECT_EQ(lines_of(""), Lines{});
    EXPECT_EQ(lines_of("\n"), Lines{""});
    EXPECT_EQ(lines_of("a\r\nb\nc"), (Lines{"a", "b", "c"}));
    // A CR belongs to the line end only directly before LF; the lone one after "a" stays in the
    // text.
    EXPECT_EQ(lines_of("a\rb\r\n\r\n"), (Lines{"a\rb", ""}));
    // The explicit lengths keep the NUL; built from the bare literal, the string would end after
    // "x".
    EXPECT_EQ(lines_of(std::string("x\0y\n", 4)), Lines{std::string("x\0y", 3)});
    // A line of 300 KiB must arrive uncut, and the "z" behind it shows that a last line without a
    // line end is still delivered.
    const std::string long_line(300 * 1024, 'q');
    EXPECT_EQ(lines_of(long_line + "\r\nz"), (Lines{long_line, "z"}));
}

// A whole profile read for one request: its header and its selection.
struct Reading {
    // The order matters: begin_selection works from the parsed request, so area and range must be
    // set before it, and the selection is taken from the state only after the whole profile has
    // been read.
    explicit Reading(const std::string& request_line, const std::string& profile) {
        request.request_line = request_line;
        // EXPECT instead of ASSERT, because the fatal macros return from the function and cannot
        // be used in a constructor. After a failed parse the reading still runs on.
        EXPECT_TRUE(parse_request(request));
        SelectionState state = begin_selection(request);
        MemoryLineSource source(profile);
        read_profile(source, header, state);
        selection = end_selection(state);
    }
    // Reduces the selection to its texts, so one vector comparison checks both membership and
    // order. Tests that need line numbers or the left_out count read the selection member
    // directly.
    std::vector<std::string> selected() const {
        std::vector<std::string> items;
        for (const SelectedVariable& v : selection.variables) {
            items.push_back(v.item);
        }
        return items;
    }

    Request request;
    ProfileHeader header;
    Selection selection;
};

TEST(ProfileHeader, KeysAreExactAndTheLastLineWins) {
    Reading r("x Merkers,Strt=0,To=1",
              lf({"IP-Addr....: 192.0.2.1", "IP-Addr....: 192.0.2.2 ", "ip-addr....: 10.0.0.1",
                  "IP-Addr....:192.0.2.9", " SPS-Rack...: 9", "SPS-Rack...: 1",
                  "SPS-Slot...: " + std::string(120, '7'), "SPS-Type...: S7 - 315",
                  "SPS-Local..: 01.00", "SPS-Remote.: 20.00", "SPS-Profile: My trace",
                  "Description: Boiler house", "SPS-Slot...:"}));
    EXPECT_EQ(r.header.plc_address, "192.0.2.2 ");
    EXPECT_EQ(r.header.rack_text, "1");
    EXPECT_EQ(r.header.slot_text, std::string(99, '7'));  // the last line holds no blank after ":"
    EXPECT_EQ(r.header.plc_type, "S7 - 315");
    EXPECT_EQ(r.header.local_tsap, "01.00");
    EXPECT_EQ(r.header.remote_tsap, "20.00");
    EXPECT_EQ(r.header.sps_profile, "My trace");
    EXPECT_EQ(r.header.description, "Boiler house");
    // The profile above has no SPS-ConTyp line, so this is the default.
    EXPECT_EQ(r.header.connection_type, 1);
}

// The type is the 1-based position in "POS" of the value's first letter, with case respected: "S7
// Basic" gives 3, "pg" and an empty value give 0. Only a profile without the key falls back to 1.
TEST(ProfileHeader, ConnectionTypeIsTheFirstLetterOfPOS) {
    struct Case {
        const char* line;
        int type;
    };
    for (const Case& c :
         {Case{"SPS-ConTyp.: PG", 1}, Case{"SPS-ConTyp.: OP", 2}, Case{"SPS-ConTyp.: S7 Basic", 3},
          Case{"SPS-ConTyp.: pg", 0}, Case{"SPS-ConTyp.: op", 0}, Case{"SPS-ConTyp.: ", 0},
          Case{"Description: no key", 1}}) {
        Reading r("x Merkers,", lf({c.line}));
        EXPECT_EQ(r.header.connection_type, c.type) << c.line;
    }
}

// The server's idle time: absent is the default; the key is taken at its full width only.
TEST(ProfileHeader, IdleTimeFrom1To3600Seconds) {
    struct Case {
        const char* line;
        bool valid;
        // Compared only when valid is true; the zeros in the rejected cases are fillers.
        int32_t seconds;
    };
    // Leading zeros are accepted, so 0007 is 7, but a sign or a trailing blank makes the value
    // invalid. The key written with one dot too few is not recognised, so its 5 is ignored and the
    // default of 60 stands.
    for (const Case& c :
         {Case{"", true, 60}, Case{"SPS-Idle...: 1", true, 1},
          Case{"SPS-Idle...: 3600", true, 3600}, Case{"SPS-Idle...: 0007", true, 7},
          Case{"SPS-Idle..: 5", true, 60}, Case{"SPS-Idle...: 0", false, 0},
          Case{"SPS-Idle...: 3601", false, 0}, Case{"SPS-Idle...: 99999999999", false, 0},
          Case{"SPS-Idle...: -5", false, 0}, Case{"SPS-Idle...: 5 ", false, 0},
          Case{"SPS-Idle...: ", false, 0}}) {
        // Address, rack and slot are valid in each case, so the single problem expected below can
        // only come from the line under test.
        Reading r("x Merkers,",
                  lf({"IP-Addr....: 192.0.2.1", "SPS-Rack...: 0", "SPS-Slot...: 2", c.line}));
        Controller controller;
        ScanSettings settings;
        std::vector<HeaderProblem> problems;
        EXPECT_EQ(apply_header(r.header, &controller, &settings, &problems), c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(settings.idle_s, c.seconds) << c.line;
        } else {
            // Fatal, because the next line indexes the first problem.
            ASSERT_EQ(problems.size(), 1U) << c.line;
            EXPECT_EQ(problems[0].key, "SPS-Idle...: ");
        }
    }
}

// The server's spacing of scans: absent is 1 s, 0 switches it off.
TEST(ProfileHeader, SpacingFrom0To3600Seconds) {
    struct Case {
        const char* line;
        bool valid;
        int32_t seconds;
    };
    // Unlike the idle time, 0 is a valid value here. With two blanks after the colon the first
    // belongs to the key and the second to the value, so " 5" is rejected as not being plain
    // digits.
    for (const Case& c :
         {Case{"", true, 1}, Case{"SPS-Spacing: 0", true, 0}, Case{"SPS-Spacing: 3600", true, 3600},
          Case{"SPS-Spacing: 005", true, 5}, Case{"SPS-Spacing:  5", false, 0},
          Case{"SPS-Spacing: 3601", false, 0}, Case{"SPS-Spacing: 99999999999", false, 0},
          Case{"SPS-Spacing: -1", false, 0}, Case{"SPS-Spacing: 1.5", false, 0},
          Case{"SPS-Spacing: ", false, 0}}) {
        Reading r("x Merkers,",
                  lf({"IP-Addr....: 192.0.2.1", "SPS-Rack...: 0", "SPS-Slot...: 2", c.line}));
        Controller controller;
        ScanSettings settings;
        std::vector<HeaderProblem> problems;
        EXPECT_EQ(apply_header(r.header, &controller, &settings, &problems), c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(settings.spacing_s, c.seconds) << c.line;
        } else {
            ASSERT_EQ(problems.size(), 1U) << c.line;
            EXPECT_EQ(problems[0].key, "SPS-Spacing: ");
        }
    }
}

// Header keys and variable lines may be mixed in any order. "Description: " with its blank is a
// complete key with an empty value, whereas the same kind of line without the blank, as in the
// first header test, is no key.
TEST(ProfileHeader, HeaderAfterVariablesCountsAndAKeyAloneGivesAnEmptyValue) {
    Reading r("x Merkers,Strt=0,To=9",
              lf({"* MB1: A", "IP-Addr....: 192.0.2.1", "Description: ", "SPS-Rack...: 0"}));
    EXPECT_EQ(r.header.plc_address, "192.0.2.1");
    EXPECT_EQ(r.header.description, "");
    EXPECT_EQ(r.header.rack_text, "0");
    EXPECT_EQ(r.selected(), std::vector<std::string>{"MB1: A"});
}

// One row of the table below. The name becomes part of the test's name, so it may hold only
// letters and digits and must be unique.
struct SelectionCase {
    const char* name;
    const char* request;
    std::vector<std::string> profile;
    // Expected texts in their final order, without the leading "* ".
    std::vector<std::string> selected;
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the row
// as raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

// From here on this fixture hides the library's Selection type. Reading uses that type for its
// member, so it has to stay above this line.
class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, PicksAndOrders) {
    Reading r(GetParam().request, lf(GetParam().profile));
    EXPECT_EQ(r.selected(), GetParam().selected);
}

// Two rows traced: for block 5 and 0 to 10, "DB5.DBX4.1" becomes DX4.1 and precedes DB4, since
// bits come first at one address; DB50, the line without its dot, byte 11 and the line without a
// colon drop out. For 10 to 100, "MW1a" begins with 1 and falls out, while "MW10 Tank" begins with
// 10 and stays. Equal addresses, such as 10 in four spellings, are ordered by their text.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Selection,
    ::testing::Values(
        SelectionCase{"ByNumberNotText",
                      "x Merkers,Strt=9,To=10",
                      {"* MW10: A", "* MW9: B"},
                      {"MW9: B", "MW10: A"}},
        SelectionCase{"SizeLettersAtOneAddress",
                      "x Merkers,Strt=0,To=20",
                      {"* MW10: A", "* MD10: C", "* MB10: B", "* MW010: Z"},
                      {"MB10: B", "MD10: C", "MW010: Z", "MW10: A"}},
        SelectionCase{"BoundsAreInclusive",
                      "x Input,Strt=3,To=5",
                      {"* EB2: a", "* EB3: b", "* EW5: c", "* ED6: d"},
                      {"EB3: b", "EW5: c"}},
        SelectionCase{"OnlyTheRequestedArea",
                      "x Output,Strt=0,To=99",
                      {"* AB1: a", "* EB1: e", "* MB1: m", "* DB5.DBB1: d", "* AW2: b"},
                      {"AB1: a", "AW2: b"}},
        SelectionCase{
            "NotVariableLines",
            "x Merkers,Strt=0,To=99",
            {"* mw10: A", "*MW10: A", "* MQ10: A", "* MWx: A", "# MW10: A", "* M", "MW10: A"},
            {}},
        SelectionCase{
            "DataBlockRewrite",
            "x DBase=5,Strt=0,To=10",
            {"* DB5.DBB4: X", "* DB50.DBW4: Y", "* DB5DBW4: Z", "* DB5.DBW10: Flow;m3/h;Int",
             "* MW4: M", "* DB5.DBW11: Far", "* DB5.DBX4.1: Valve", "* DB5.DBW2 no colon"},
            {"DX4.1: Valve", "DB4: X", "DW10: Flow;m3/h;Int"}},
        SelectionCase{"NoBlockLineForMerkers",
                      "x Merkers,Strt=0,To=10",
                      {"* DB5.DBB4: X", "* MB4: M"},
                      {"MB4: M"}},
        SelectionCase{"BitsComeFirstAndInBitOrder",
                      "x Input,Strt=0,To=1",
                      {"* EB0: Byte", "* E0.7: Seven", "* E0.1: Door closed", "* E1.0: Next",
                       "* E2.0: Beyond"},
                      {"EX0.1: Door closed", "EX0.7: Seven", "EB0: Byte", "EX1.0: Next"}},
        SelectionCase{"SevenDigitAddressCountsWhole",
                      "x Merkers,Strt=5,To=20",
                      {"* MB1000010: Beyond", "* MB0000005: Padded", "* MB1000012: Beyond"},
                      {"MB0000005: Padded"}},
        SelectionCase{"AddressesBeyondSixDigitsSortLast",
                      "x Merkers,Strt=0,To=2000000",
                      {"* MW1000000: Far", "* MW70000: High", "* M1000000.1: Bit", "* MW10: Low"},
                      {"MW10: Low", "MW70000: High", "MX1000000.1: Bit", "MW1000000: Far"}},
        SelectionCase{"IdenticalLinesAreAllKept",
                      "x Merkers,Strt=0,To=9",
                      {"* MB1: A", "* MB1: A", "* MB0: B"},
                      {"MB0: B", "MB1: A", "MB1: A"}},
        SelectionCase{"LineWithoutColonHasAddressZero",
                      "x Merkers,Strt=0,To=9",
                      {"* MW4 Level", "* MB1: A"},
                      {"MW4 Level", "MB1: A"}},
        SelectionCase{"AddressNotANumberIsRangedByTheNumberItBeginsWith",
                      "x Merkers,Strt=10,To=100",
                      {"* MW20 Pressure;bar;Real", "* MW1a: y", "* MW10 Tank: x", "* MW9 Tank: z"},
                      {"MW10 Tank: x", "MW20 Pressure;bar;Real"}},
        SelectionCase{"NoAreaSelectsNothing", "x Merkers", {"* MB1: A"}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The limit applies to the rewritten text: "DW4: " takes 5 characters, which leaves 94 of the
// tail, though the profile line itself has the longer "DB5.DBW4: ".
TEST(Selection, SelectedVariableKeeps99Characters) {
    const std::string tail(150, 't');
    Reading r("x DBase=5,Strt=0,To=9", lf({"* DB5.DBW4: " + tail}));
    ASSERT_EQ(r.selected().size(), 1u);
    EXPECT_EQ(r.selected()[0], ("DW4: " + tail).substr(0, 99));
    Reading m("x Merkers,Strt=0,To=9", lf({"* MW4: " + tail}));
    EXPECT_EQ(m.selected()[0], ("MW4: " + tail).substr(0, 99));
}

// Compared as signed characters, the byte 0xff would be negative and sort ahead of the digits. The
// literals are split after "\xff" because the following b to f are hex digits and would be read
// into the escape.
TEST(Selection, OrdersByUnsignedBytesAndKeepsEveryLine) {
    // Keys "\xff" (a byte above every ASCII one), "a" and "0" lead the last six characters.
    Reading r("x Merkers,Strt=0,To=99",
              lf({"* MB1\xff"
                  "bcdef: High",
                  "* MB2: Two", "* MB1abcdef: Low", "* MB2: Two", "* MB1: One"}));
    EXPECT_EQ(r.selected(),
              (std::vector<std::string>{"MB1: One", "MB2: Two", "MB2: Two", "MB1abcdef: Low",
                                        "MB1\xff"
                                        "bcdef: High"}));
    // The line numbers count from 1 and tell the two identical MB2 lines apart, which their texts
    // cannot.
    std::vector<std::size_t> lines;
    for (const SelectedVariable& v : r.selection.variables) {
        lines.push_back(v.line);
    }
    EXPECT_EQ(lines, (std::vector<std::size_t>{5, 2, 4, 3, 1}));  // equal lines in file order
}

// --- input that is not what an editor writes -------------------------------------

TEST(BadProfile, BinaryBytesNulAndLongLinesReadLikeText) {
    std::string profile = "IP-Addr....: 192.0.2.1\r\n";
    // Nine bytes starting with NUL, so the length must be given. The line holds "*" and "MW" but
    // does not begin like a variable line, and must not disturb the lines after it.
    profile += std::string("\x00\xff\x80*\x01 MW\n", 9);
    profile += "* MW2: Bin" + std::string("\x00\x01\xfe", 3) + ";u\n";
    profile += "* MW3: " + std::string(100 * 1024, 'L') + "\n";
    // An address of 102400 digits is far beyond any integer type; it must neither wrap into the
    // range nor be shortened into it.
    profile += "* MW" + std::string(100 * 1024, '4') + ": huge address\n";
    profile += "* MB5: lone\rCR\n";
    profile += "Description: last line without line end";
    Reading r("x Merkers,Strt=0,To=999999", profile);
    EXPECT_EQ(r.header.plc_address, "192.0.2.1");
    EXPECT_EQ(r.header.description, "last line without line end");
    const auto selected = r.selected();
    // The huge address counts whole, so it lies beyond every range.
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0], "MW2: Bin" + std::string("\x00\x01\xfe", 3) + ";u");
    // "MW3: " takes 5 of the 99 characters kept.
    EXPECT_EQ(selected[1], "MW3: " + std::string(94, 'L'));
    EXPECT_EQ(selected[2], "MB5: lone\rCR");
}

// Keeping the first 1024 means first in sorted order, not in the file. Addresses run downwards
// from 1999 to 0 again and again, so the lowest ones keep arriving after the selection is already
// full and must displace higher ones.
TEST(BadProfile, MillionLinesKeepTheFirst1024InOrder) {
    std::string profile;
    // The longest line, "* MB1999: v" with its LF, is 12 bytes, so a million lines fit without
    // regrowth.
    profile.reserve(16 * 1000 * 1000);
    for (int i = 999999; i >= 0; --i) {
        profile += "* MB" + std::to_string(i % 2000) + ": v\n";
    }
    Reading r("x Merkers,Strt=0,To=999999", profile);
    const auto selected = r.selected();
    // Fatal, since the checks below index into the list.
    ASSERT_EQ(selected.size(), kSelectionCapacity);
    EXPECT_EQ(r.selection.left_out, 1000000u - kSelectionCapacity);
    // 500 copies of each address: the first 1024 are addresses 0, 1 and 24 of 2.
    EXPECT_EQ(selected.front(), "MB0: v");
    // Index 500 is the first place after the 500 copies of address 0.
    EXPECT_EQ(selected[500], "MB1: v");
    // Index 1023 is the last of the 24 places left for address 2.
    EXPECT_EQ(selected.back(), "MB2: v");
}

}  // namespace
}  // namespace pelorin::testing
