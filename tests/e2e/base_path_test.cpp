// A program started outside any installation directory looks for one under
// the base path that its base-path file names. This build's variant reads
// that file from a directory of the tests' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kPathFile = PELORIN_E2E_PATH_FILE;

std::string xml_start_error(const std::string& text) {
    return crlf({"<Prtg>", "", "<Error>1</Error>", "<Text>" + text + "</Text>", "", "</Prtg>"});
}

class BasePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(fs::path(kPathFile).parent_path());
        fs::remove(kPathFile);
    }
    void TearDown() override { fs::remove(kPathFile); }

    static void write_path_file(const std::string& text) {
        std::ofstream file(kPathFile, std::ios::binary | std::ios::trunc);
        file << text;
        ASSERT_TRUE(file.good()) << kPathFile;
    }

    // Started in a directory that is no installation directory.
    RunResult run(const std::vector<std::string>& args) const {
        return run_program(PELORIN_E2E_PATHFILE_PROGRAM, args, start_.path());
    }

    TempDir start_;
    TempDir base_;
};

TEST_F(BasePathTest, FindsTheFirstCandidateOfKindPrtg) {
    Simulator plc(R"({"merkers": {"size": 16, "values": [{"at": 10, "int": 1200}]}})");
    // The first candidate is an installation of another kind and does not count.
    base_.write("PRTG Network Monitor/Custom Sensors/ExeXml/Pelorin.Kind", "statistic\n");
    const std::string install = base_.path() + "/Custom Sensors/ExeXml";
    base_.write("Custom Sensors/ExeXml/Pelorin.Kind", "prtg\n");
    base_.write("Custom Sensors/ExeXml/Boiler.prf",
                lf({"Description: Boiler house", "IP-Addr....: " + plc.address(), "SPS-Rack...: 0",
                    "SPS-Slot...: 2", "* MW10: Tank level;l;Int"}));
    // The last line is the base path, here without a closing slash.
    write_path_file("/no/such/base/\n" + base_.path() + "\n");

    const RunResult result = run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});

    EXPECT_TRUE(ended_cleanly(result)) << result.err;
    EXPECT_EQ(result.out, crlf({"", "<Prtg>", "", "<Result><Channel>MW10: Tank level</Channel>",
                                "<Unit>Custom</Unit>", "<CustomUnit>l</CustomUnit>",
                                "<Value>1200</Value></Result>", "",
                                "<Text>(SPS) Boiler house: Values of Merkers,Strt=10,To=12</Text>",
                                "", "</Prtg>", ""}));
    EXPECT_TRUE(fs::exists(install + "/Profiler.Trc")) << "the trace lies in the installation";
    EXPECT_FALSE(fs::exists(start_.path() + "/Profiler.Trc"));
}

struct SearchErrorCase {
    const char* name;
    const char* path_file;  // null: no base-path file; "@" stands for the base directory
    std::vector<std::string> base_files;
    std::string text;  // "@" stands for the base-path file
};

void PrintTo(const SearchErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchErrorTest : public BasePathTest,
                        public ::testing::WithParamInterface<SearchErrorCase> {};

TEST_P(SearchErrorTest, EndsWithItsStartErrorInTheXmlFlavour) {
    const SearchErrorCase& c = GetParam();
    for (const std::string& file : c.base_files) {
        base_.write(file, "statistic\n");
    }
    if (c.path_file != nullptr) {
        write_path_file(at_address({c.path_file}, base_.path())[0]);
    }

    const RunResult result = run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});

    EXPECT_TRUE(ended_cleanly(result)) << result.err;
    EXPECT_EQ(result.out, xml_start_error(at_address({c.text}, kPathFile)[0]));
    EXPECT_TRUE(fs::is_empty(start_.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Search, SearchErrorTest,
    ::testing::Values(
        SearchErrorCase{"PathFileMissing", nullptr, {}, "Error 1002: File \"@\" not found"},
        SearchErrorCase{"BasePathNotAbsolute",
                        "@\nrelative/base\n",
                        {},
                        "Error 1003: Invalid Path within Prtg_Path.Txt found"},
        SearchErrorCase{"NoCandidateOfKindPrtg",
                        "@/",
                        {"Custom Sensors/ExeXml/Pelorin.Kind",
                         "Program Files/PRTG Network Monitor/Custom Sensors/ExeXml/Pelorin.Kind"},
                        "Error 1004: Invalid Starting-Path -"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelorin::e2e
