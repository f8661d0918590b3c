// The server's scan query and listen address, taken apart before anything touches a file.
#include "serve/scan_query.h"

#include <gtest/gtest.h>

#include <string>

#include "serve/serve.h"

namespace pelorin::testing {
namespace {

struct QueryCase {
    const char* query;
    QueryProblem problem;
    const char* profile;
    const char* request;
    const char* why;
};

TEST(ScanQuery, DecodesAndJudgesEachParameter) {
    const QueryCase cases[] = {
        {"profile=Boiler.prf&request=Merkers,Strt=10,To=12", QueryProblem::kNone, "Boiler.prf",
         "Merkers,Strt=10,To=12", "plain"},
        {"request=Merkers&profile=My+Boiler.prf", QueryProblem::kNone, "My Boiler.prf", "Merkers",
         "any order, + a blank"},
        {"profile=Boiler.prf&request=Data%2CStrt%3D0&&", QueryProblem::kNone, "Boiler.prf",
         "Data,Strt=0", "escapes, empty pairs"},
        {"profile=Boiler.prf&request=Merkers&kind=prometheus", QueryProblem::kNone, "Boiler.prf",
         "Merkers", "a kind"},
        {"profile=..%2FBoiler.prf&request=Merkers", QueryProblem::kProfileNotPlain, "../Boiler.prf",
         "Merkers", "escaped separator"},
        {"profile=%2e%2e&request=Merkers", QueryProblem::kProfileNotPlain, "..", "Merkers",
         "escaped dots"},
        {"profile=/etc/passwd&request=Merkers", QueryProblem::kProfileNotPlain, "/etc/passwd",
         "Merkers", "absolute"},
        {"profile=a%5Cb.prf&request=Merkers", QueryProblem::kProfileNotPlain, "a\\b.prf", "Merkers",
         "backslash"},
        {"profile=Boiler.prf%00.txt&request=Merkers", QueryProblem::kProfileNotPlain, "", "",
         "NUL"},
        {"request=Merkers", QueryProblem::kProfileNotPlain, "", "Merkers", "no profile"},
        {"profile=..%2Fx&request=Merkers&kind=bogus", QueryProblem::kProfileNotPlain, "../x",
         "Merkers", "the name is judged first"},
        {"profile=Boiler.prf", QueryProblem::kRequestInvalid, "Boiler.prf", "", "no request"},
        {"profile=Boiler.prf&request=", QueryProblem::kRequestInvalid, "Boiler.prf", "",
         "empty request"},
        {"profile=Boiler.prf&request=M%00x", QueryProblem::kRequestInvalid, "Boiler.prf", "",
         "NUL in the request"},
        {"profile=Boiler.prf&request=Merkers&kind=bogus", QueryProblem::kRequestInvalid,
         "Boiler.prf", "Merkers", "unknown kind"},
        {"profile=Boiler.prf&request=Merkers&request=Inputs", QueryProblem::kRequestInvalid,
         "Boiler.prf", "Merkers", "twice"},
        {"profile=Boiler.prf&request=Merkers&trace=1", QueryProblem::kRequestInvalid, "Boiler.prf",
         "Merkers", "unknown parameter"},
        {"profile=Boiler.prf&request=Merkers%2", QueryProblem::kRequestInvalid, "Boiler.prf", "",
         "cut escape"},
        {"profile=Boiler.prf&request=Merkers%zz", QueryProblem::kRequestInvalid, "Boiler.prf", "",
         "bad escape"},
    };
    for (const QueryCase& c : cases) {
        const ScanQuery query = parse_scan_query(c.query);
        EXPECT_EQ(query.problem, c.problem) << c.why;
        if (c.problem != QueryProblem::kProfileNotPlain || c.profile[0] != '\0') {
            EXPECT_EQ(query.profile, c.profile) << c.why;
        }
        if (c.request[0] != '\0') {
            EXPECT_EQ(query.request, c.request) << c.why;
        }
    }
    EXPECT_EQ(parse_scan_query("profile=B.prf&request=M&kind=influx").kind, InstallKind::kInflux);
    EXPECT_FALSE(parse_scan_query("profile=B.prf&request=M").kind.has_value());
}

TEST(ScanQuery, ListenAddressNeedsHostAndPort) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    for (const Case& c :
         {Case{"127.0.0.1:9727", true, "127.0.0.1", 9727}, Case{"[::1]:80", true, "::1", 80},
          Case{"localhost:1", true, "localhost", 1}, Case{"127.0.0.1", false, "", 0},
          Case{":9727", false, "", 0}, Case{"127.0.0.1:", false, "", 0},
          Case{"127.0.0.1:0", false, "", 0}, Case{"127.0.0.1:65536", false, "", 0},
          Case{"::1:80", false, "", 0}, Case{"127.0.0.1:+80", false, "", 0},
          Case{"[]:80", false, "", 0}}) {
        const auto address = listen_address(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
        }
    }
}

}  // namespace
}  // namespace pelorin::testing
