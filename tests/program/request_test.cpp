// The request line: joining the arguments, its keywords, the second word and
// the trace's parameter text.
#include "app/request.h"

#include <gtest/gtest.h>

#include "output/trace.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// Checks the text handling that turns command-line arguments into a request. The arguments are
// joined into one line, parse_request takes area, block and range from that line, second_word
// picks the part shown in the summary, and parameter_text prepares the part shown in the trace.
// Each function is called on its own with literal input, so nothing is shared between the tests.
TEST(JoinRequestLine, SkipsEmptyArgumentsAndIgnoresTheSixth) {
    EXPECT_EQ(join_request_line({"Boiler.prf", "", "Merkers,Strt=0,To=10"}),
              "Boiler.prf Merkers,Strt=0,To=10");
    EXPECT_EQ(join_request_line({"a", "b", "c", "d", "e", "f"}), "a b c d e");
    // The blanks between the arguments are added first and only the ends of the whole line are
    // trimmed, so the blank that leads " z " survives as a second one.
    EXPECT_EQ(join_request_line({"  ", "x y", " z "}), "x y  z");
    EXPECT_EQ(join_request_line({}), "");
}

// Expected fields after parsing one line. A db of -1 means that no block was named, and an empty
// area means that no area keyword was found.
struct RequestCase {
    const char* line;
    const char* area;
    int32_t db;
    int32_t start;
    int32_t end;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.line;
}

class ParseRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ParseRequest, SetsAreaRangeAndBlock) {
    // A fresh Request for each line, so fields that the line does not name show their defaults.
    Request ctx;
    ctx.request_line = GetParam().line;
    ASSERT_TRUE(parse_request(ctx));
    EXPECT_EQ(ctx.area_code, GetParam().area);
    EXPECT_EQ(ctx.db_number, GetParam().db);
    EXPECT_EQ(ctx.start_address, GetParam().start);
    EXPECT_EQ(ctx.end_address, GetParam().end);
}

// Without Strt and To the range is 0 to 1, so "Strt=10" alone gives 10 to 1, which is empty. An
// area keyword needs its comma and its exact case. Merkers wins over Input wherever it stands, yet
// the range comes from the first Strt and To: "Input,Strt=1,To=2 Merkers,Strt=8,To=9" gives Mx
// with 1 to 2.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ParseRequest,
    ::testing::Values(
        RequestCase{"Boiler.prf Merkers,Strt=10,To=12", "Mx", -1, 10, 12},
        RequestCase{"Boiler.prf DBase=5,Strt=0,To=100", "Dx", 5, 0, 100},
        RequestCase{"Boiler.prf Input,To=3 Profiler.Prf", "Ex", -1, 0, 3},
        RequestCase{"Boiler.prf Output,Strt=0,To=1", "Ax", -1, 0, 1},
        RequestCase{"Boiler.prf Merkers,Strt=10", "Mx", -1, 10, 1},
        RequestCase{"Boiler.prf Merkers", "", -1, 0, 1},
        RequestCase{"Boiler.prf Merkers,Strt=0,To=5 Input,Strt=7", "Mx", -1, 0, 5},
        RequestCase{"Boiler.prf Input,Strt=1,To=2 Merkers,Strt=8,To=9", "Mx", -1, 1, 2},
        RequestCase{"Boiler.prf merkers,Strt=0,To=5", "", -1, 0, 5},
        RequestCase{"Boiler.prf Merkers,DBase=5,Strt=0,To=9", "Mx", 5, 0, 9},
        RequestCase{"DBase=7,Strt=0,To=9", "", 7, 0, 9},
        RequestCase{"Boiler.prf Merkers,Strt=1,To=2,To=9", "Mx", -1, 1, 2},
        RequestCase{"Boiler.prf Merkers,Strt=-3,To=+4", "Mx", -1, -3, 4},
        RequestCase{"Boiler.prf DBase=5,Strt=0,To=2147483647", "Dx", 5, 0, 2147483647},
        RequestCase{"", "", -1, 0, 1}));

// A value must be wholly decimal and fit 32 bits; -2147483649 is one below the lowest. A blank
// ends the To value but not the Strt value, so "Strt=10 Profiler.Prf" fails where "To=3
// Profiler.Prf" is accepted above.
TEST(ParseRequest, ValueThatIsNoNumberIsRejected) {
    for (const char* line :
         {"Boiler.prf DBase=,Strt=0,To=9", "Boiler.prf Merkers,Strt=10 Profiler.Prf",
          "Boiler.prf Merkers,Strt=0,To=", "Boiler.prf Merkers,Strt=0,To=12x",
          "Boiler.prf Merkers,Strt=0,To=-2147483649", "Boiler.prf DBase=0x10",
          "Boiler.prf Merkers,Strt=0,To=99999999999999999999999999"}) {
        SCOPED_TRACE(line);
        Request ctx;
        ctx.request_line = line;
        EXPECT_FALSE(parse_request(ctx));
    }
}

TEST(SecondWord, IsTheWordAfterTheFirstBlankOrTheOnlyWord) {
    EXPECT_EQ(second_word("Boiler.prf DBase=5,Strt=0,To=100 Profiler.Prf"),
              "DBase=5,Strt=0,To=100");
    EXPECT_EQ(second_word("Boiler.prf"), "Boiler.prf");
    EXPECT_EQ(second_word(""), "");
    // The word is cut to 99 characters.
    EXPECT_EQ(second_word("a " + std::string(120, 'w')), std::string(99, 'w'));
}

// The text ends at "#" or "(", and the blank before the mark goes too. The trace word is replaced
// only where it leads the line; at the end it stays. A mark at the very start leaves nothing.
TEST(ParameterText, CutsAtMarksAndStandsInForTheTraceWord) {
    struct Case {
        const char* request;
        const char* expected;
    };
    for (const Case& c : {
             Case{"Boiler.prf Merkers,Strt=10,To=12 Profiler.Prf",
                  "Boiler.prf Merkers,Strt=10,To=12 Profiler.Prf"},
             Case{"Profiler.Prf", "Boiler trace"},
             Case{"Profiler.Prf Merkers,Strt=1", "Boiler trace Merkers,Strt=1"},
             Case{"Boiler.prf Merkers,Strt=1 #42 (x)", "Boiler.prf Merkers,Strt=1"},
             Case{"Boiler.prf (Par x) Profiler.Prf", "Boiler.prf"},
             Case{"(Par x) Profiler.Prf", ""},
             Case{"(Parameter", ""},
         }) {
        EXPECT_EQ(parameter_text(c.request, "Boiler trace"), c.expected) << c.request;
    }
    // The cut to 100 characters comes after the replacement: "P " counts for 2, which leaves 98.
    // Cutting first would have left only 87.
    EXPECT_EQ(parameter_text("Profiler.Prf " + std::string(150, 'x'), "P"),
              "P " + std::string(98, 'x'));
}

}  // namespace
}  // namespace pelorin::testing
