// The library beside the program and only there, of the program's word size and with every
// function under its plain name; and the 32-bit library's binary interface as a client written
// as other programs are sees it: plain names, __stdcall, a 4-byte handle, any stack alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "windows_support.h"

namespace pelorin::windows {
namespace {

// What a run prints when it cannot load its library.
std::string missing_library(const std::string& library) {
    return crlf({"<Prtg>", "", "<Error>1</Error>",
                 "<Text>Error 1009: Library " + library + " missing...</Text>", "", "</Prtg>"});
}

class LibraryPlaceTest : public ::testing::TestWithParam<std::string> {};

// A Quabrel.dll in the current directory is never picked up.
TEST_P(LibraryPlaceTest, MissingBesideTheProgramPresentInTheCurrentDirectory) {
    ExamplePlc plc;
    CaseFolder folder(GetParam());
    folder.copy(build_file(folder.arch(), "pelorin.exe"), "lonely");
    folder.copy(build_file(folder.arch(), "Quabrel.dll"), "inst");
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", plc.address());

    const RunResult run =
        run_windows(folder.windows_path("lonely\\pelorin.exe"), example_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, missing_library(folder.windows_path("lonely\\Quabrel.dll")));
}

// A library of the other word size (a Snap7 build for it, say) does not load.
TEST_P(LibraryPlaceTest, OfTheOtherArchitecture) {
    ExamplePlc plc;
    CaseFolder folder(GetParam());
    folder.copy(build_file(folder.arch(), "pelorin.exe"), "mixed");
    folder.copy(build_file(other_arch(folder.arch()), "Quabrel.dll"), "mixed");
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", plc.address());

    const RunResult run =
        run_windows(folder.windows_path("mixed\\pelorin.exe"), example_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, missing_library(folder.windows_path("mixed\\Quabrel.dll")));
}

INSTANTIATE_TEST_SUITE_P(Builds, LibraryPlaceTest, ::testing::ValuesIn(arches()), ArchName());

// 32-bit libraries that are wrong in one way each (tests/windows/standin_quabrel.c), and the
// line by which the 32-bit caller tells each apart.
struct Standin {
    const char* name;
    const char* caller_says;
};

void PrintTo(const Standin& s, std::ostream* os) {
    *os << s.name;
}

const Standin kStandins[] = {
    {"lacks-one", "FAIL Cli_GetPlcDateTime: not exported under its plain name"},
    {"decorated", "FAIL Cli_Create: not exported under its plain name"},
    {"cdecl", "the stack pointer is not where a __stdcall callee leaves it"},
};

std::string standin_test_name(const std::string& standin) {
    std::string name = "i686_" + standin;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

// A library that lacks one function, or keeps the "@N" of __stdcall in its names.
class RefusedLibraryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedLibraryTest, ProgramSaysItIsMissing) {
    ExamplePlc plc;
    CaseFolder folder("i686");
    const std::string dir = "standin-" + GetParam();
    folder.copy(build_file("i686", "pelorin.exe"), dir);
    folder.copy(helper_file(dir + "/Quabrel.dll"), dir);
    const std::string inst = folder.unix_path("inst");
    make_installation(inst, "prtg", plc.address());

    const RunResult run =
        run_windows(folder.windows_path(dir + "\\pelorin.exe"), example_request(), inst);

    EXPECT_TRUE(exited_zero(run)) << run.err;
    EXPECT_EQ(run.out, missing_library(folder.windows_path(dir + "\\Quabrel.dll")));
}

INSTANTIATE_TEST_SUITE_P(Builds, RefusedLibraryTest, ::testing::Values("lacks-one", "decorated"),
                         [](const auto& row) { return standin_test_name(row.param); });

class StandinTest : public ::testing::TestWithParam<Standin> {};

TEST_P(StandinTest, CallerNoticesTheWrongLibrary) {
    const Standin& standin = GetParam();
    ExamplePlc plc;
    CaseFolder folder("i686");
    const std::string dir = std::string("standin-") + standin.name;
    folder.copy(helper_file(dir + "/Quabrel.dll"), dir);

    const RunResult run = run_windows(folder.windows_path("pelorin\\stdcall_caller.exe"),
                                      {folder.windows_path(dir + "\\Quabrel.dll"), plc.address()},
                                      folder.unix_path("pelorin"));

    EXPECT_FALSE(exited_zero(run)) << run.out;
    EXPECT_NE(run.out.find(standin.caller_says), std::string::npos) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, StandinTest, ::testing::ValuesIn(kStandins),
                         [](const auto& row) { return standin_test_name(row.param.name); });

// Plain names, __stdcall, a 4-byte handle, 28-byte items, the stack at 0, 4, 8 and 12 mod 16.
TEST(BinaryInterfaceTest, I686LibraryAsA32BitClientCallsIt) {
    ExamplePlc plc;
    CaseFolder folder("i686");

    const RunResult run = run_windows(folder.windows_path("pelorin\\stdcall_caller.exe"),
                                      {folder.windows_path("pelorin\\Quabrel.dll"), plc.address()},
                                      folder.unix_path("pelorin"));

    EXPECT_TRUE(exited_zero(run)) << run.out << run.err;
    const std::string out = without_cr(run.out);
    const std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
    const std::size_t start = out.rfind('\n', end);
    const std::string last_line = out.substr(start == std::string::npos ? 0 : start + 1);
    EXPECT_EQ(last_line.rfind("ok: 0 failed checks", 0), 0u) << out;
}

}  // namespace
}  // namespace pelorin::windows
