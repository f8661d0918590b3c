// The run's cases written through the server's path, in-process against the scripted
// controller: the server answers each with the bytes the one-shot run prints, in every kind
// (less the CR of its line ends, and the scan's own duration).
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "serve/serve.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

constexpr const char* kKinds[] = {"prtg",   "client",     "statistic", "context",
                                  "nagios", "prometheus", "influx"};

struct DocumentCase {
    const char* name;
    std::vector<std::string> profile;
    const char* request;
    // What the controller does, set again before each scan: a scan uses up scripted results.
    std::function<void(ScriptedPlc&)> script;
};

std::string comparable(std::string text) {
    text = std::regex_replace(text, std::regex("\r\n"), "\n");
    text = std::regex_replace(text, std::regex(R"((pelorin_scan_duration_seconds\{[^}]*\} )\S+)"),
                              "$1D");
    return std::regex_replace(text, std::regex(R"((,duration=)[0-9.e+-]+)"), "$1D");
}

void merkers(ScriptedPlc& plc) {
    plc.areas['M'] = std::vector<uint8_t>(64, 0);
    plc.areas['M'][10] = 0x04;  // 1200
    plc.areas['M'][11] = 0xB0;
    plc.areas['M'][13] = 0x03;
    plc.areas['M'][20] = 0x42;  // 72.5 as a real
    plc.areas['M'][21] = 0x91;
    plc.areas['M'][24] = 0x0B;  // bits 0, 1 and 3
    plc.error_texts[0x00B00000] = "CPU : Item not available";
}

const std::vector<std::string> kHeader = {"Description: Boiler house", "IP-Addr....: 192.0.2.10",
                                          "SPS-Rack...: 0", "SPS-Slot...: 2"};

std::vector<std::string> with_header(std::vector<std::string> lines,
                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> all = kHeader;
    all.insert(all.end(), extra.begin(), extra.end());
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

const DocumentCase kCases[] = {
    {"TwoChannels", with_header({"* MW10: Tank level;l;Int", "* MW12: Pump state"}),
     "Merkers,Strt=10,To=12", merkers},
    {"RealsBitsAndOptions",
     with_header({"* MD20: Temperature;C;Real", "* M24.0: Burner", "* M24.2: Alarm;Type=Bool",
                  "* MW10: Level;cm;Type=Int;Scale=0.1;LimitMaxError=150"}),
     "Merkers,Strt=10,To=24", merkers},
    {"AFailedRead",
     with_header({"* MW10: Tank level;l;Int", "* MW12: Pump state", "* MW70: Beyond"}),
     "Merkers,Strt=10,To=70", merkers},
    {"LinesThatCannotBeRead",
     with_header({"* MW10: Tank level", "* MW1x: Typo", "* MW70000: Far", "* MW12: T;Type=int"}),
     "Merkers,Strt=0,To=99999", merkers},
    {"TheStateChannel", with_header({"* MW10: Tank level;l;Int"}, {"SPS-State..: yes"}),
     "Merkers,Strt=10,To=10",
     [](ScriptedPlc& plc) {
         merkers(plc);
         plc.cpu_status = 0x04;
     }},
    {"ALogoModule",
     {"Description: Pump station", "IP-Addr....: 192.0.2.11", "SPS-Rack...: 0", "SPS-Slot...: 0",
      "SPS-Type...: LOGO!", "SPS-Local..: 01.00", "SPS-Remote.: 02.00", "* DB1.DBW0: Starts;;Int",
      "* DB1.DBX2.0: Q1"},
     "DBase=1,Strt=0,To=2",
     [](ScriptedPlc& plc) {
         plc.blocks[1] = {0x00, 0x11, 0x01, 0x00};
     }},
    {"NoConnection", with_header({"* MW10: Tank level;l;Int", "* MW12: Pump state"}),
     "Merkers,Strt=10,To=12",
     [](ScriptedPlc& plc) {
         merkers(plc);
         plc.error_texts[0x0002000A] = "TCP : Connection refused";
         plc.results["ConnectTo"] = {0x0002000A, 0x0002000A};
     }},
};

std::string query_encoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '.' || c == '_' || c == '-') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4U];
            out += kHex[b & 15U];
        }
    }
    return out;
}

class ServerDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ServerDocumentTest, TheServerAnswersTheRunsBytesInEveryKind) {
    const DocumentCase& c = GetParam();
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        Installation site(kind);
        site.profile("Case.prf", lf(c.profile));
        c.script(site.plc);
        const std::string run = site.run({"Case.prf", c.request});
        site.plc.results.clear();
        c.script(site.plc);
        Invocation invocation;
        ScanServer server(site.env, invocation);
        HttpRequest request;
        request.path = "/scan";
        request.query = "profile=Case.prf&request=" + query_encoded(c.request) + "&kind=" + kind;
        const HttpAnswer answer = server.answer(request);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(comparable(answer.body), comparable(run));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerDocumentTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelorin::testing
