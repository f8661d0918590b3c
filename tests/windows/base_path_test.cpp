// The base-path search through the real C:\Prtg_Path.Txt, from a directory that is no
// installation directory. Its cases share that file and C:\PRTG (a RESOURCE_LOCK).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "windows_support.h"

namespace pelorin::windows {
namespace {

namespace fs = std::filesystem;

// C:\Prtg_Path.Txt and C:\PRTG, absent before and after the case.
class BasePath {
  public:
    BasePath() { clear(); }
    ~BasePath() { clear(); }
    BasePath(const BasePath&) = delete;
    BasePath& operator=(const BasePath&) = delete;

    void write(const std::string& bytes) const {
        std::ofstream(drive_c() + "/Prtg_Path.Txt", std::ios::binary) << bytes;
    }
    // The first candidate below C:\PRTG is an installation of another kind: only prtg counts.
    void make_other_kind(const std::string& address) const {
        make_installation(drive_c() + "/PRTG/PRTG Network Monitor/Custom Sensors/ExeXml",
                          "statistic", address);
    }

  private:
    static void clear() {
        std::error_code ignored;
        fs::remove(drive_c() + "/Prtg_Path.Txt", ignored);
        fs::remove_all(drive_c() + "/PRTG", ignored);
    }
};

std::string start_error(const std::string& message) {
    return crlf({"<Prtg>", "", "<Error>1</Error>", "<Text>" + message + "</Text>", "", "</Prtg>"});
}

struct PathFileCase {
    const char* name;
    std::optional<std::string> path_file;  // none: there is no C:\Prtg_Path.Txt
    const char* message;
};

void PrintTo(const PathFileCase& c, std::ostream* os) {
    *os << c.name;
}

const PathFileCase kPathFileCases[] = {
    {"Error1002NoPathFile", std::nullopt, R"(Error 1002: File "C:\Prtg_Path.Txt" not found)"},
    {"Error1003LastLineHoldsNoColon", "C:\\PRTG\r\n\\\\server\\share\r\n",
     "Error 1003: Invalid Path within Prtg_Path.Txt found"},
    {"Error1004NoCandidateOfTheKindPrtg", "D:\\Old\r\nC:\\PRTG\r\n",
     "Error 1004: Invalid Starting-Path -"},
};

class PathFileTest : public ::testing::TestWithParam<std::tuple<std::string, PathFileCase>> {};

TEST_P(PathFileTest, StartErrorFromOutsideAnInstallation) {
    const auto& [arch, c] = GetParam();
    ExamplePlc plc;
    BasePath base;
    CaseFolder folder(arch);
    if (c.path_file) {
        base.write(*c.path_file);
    }
    base.make_other_kind(plc.address());
    fs::create_directories(folder.unix_path("work"));

    const RunResult run =
        run_windows(folder.program(), example_request(), folder.unix_path("work"));

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, start_error(c.message));
}

INSTANTIATE_TEST_SUITE_P(Builds, PathFileTest,
                         ::testing::Combine(::testing::ValuesIn(arches()),
                                            ::testing::ValuesIn(kPathFileCases)),
                         [](const auto& row) {
                             return std::get<0>(row.param) + "_" + std::get<1>(row.param).name;
                         });

class FoundThroughBasePathTest : public ::testing::TestWithParam<std::string> {};

// C:\PRTG\Custom Sensors\ExeXml, past the candidate of the other kind.
TEST_P(FoundThroughBasePathTest, RunsInTheInstallationDirectory) {
    ExamplePlc plc;
    BasePath base;
    CaseFolder folder(GetParam());
    base.write("D:\\Old\r\nC:\\PRTG\r\n");
    base.make_other_kind(plc.address());
    const std::string inst = drive_c() + "/PRTG/Custom Sensors/ExeXml";
    make_installation(inst, "prtg", plc.address());
    const std::string work = folder.unix_path("work");
    fs::create_directories(work);

    const RunResult run = run_windows(folder.program(), traced_request(), work);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, example_document("prtg"));
    EXPECT_FALSE(read_file(inst + "/Profiler.Trc").empty()) << "the trace in the installation";
    EXPECT_TRUE(fs::is_regular_file(inst + "/Profiler.Trc"));
    EXPECT_FALSE(fs::exists(work + "/Profiler.Trc"));
}

INSTANTIATE_TEST_SUITE_P(Builds, FoundThroughBasePathTest, ::testing::ValuesIn(arches()),
                         ArchName());

}  // namespace
}  // namespace pelorin::windows
