// Whole runs in-process: every early end, the example documents, a traced
// run and what the run asked of the S7 library.
#include "app/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include "app/invocation.h"
#include "app/request.h"
#include "test_support.h"

namespace pelorin::testing {
namespace {

// Runs the complete command against a temporary installation, a scripted controller and a test
// environment whose clock and pauses are simulated. A test writes the profile and memory bytes,
// queues failures where it needs them, calls run and compares the whole returned document. It then
// checks the side effects: the order of library calls in plc.calls, the pauses in slept_ms and the
// text of Profiler.Trc. Queued results are used up by the calls, so a test with several runs has
// to fill them again. The sections follow a run in time: start errors, locating the installation,
// the trace file, connecting, the clock, reading and the time budget.
const std::string kBoilerProfile = lf(at_address(fixture_lines("Boiler.prf"), "192.0.2.10"));

// With the boiler profile this selects two words, at bytes 10 and 12.
const std::vector<std::string> kMerkers = {"Boiler.prf", "Merkers,Strt=10,To=12"};

// Fixture with an installed boiler profile and a controller that answers. Tests change single
// parts of it before they call run.
class RunTest : public ::testing::Test {
  protected:
    explicit RunTest(const std::string& kind = "prtg") : site(kind) {
        site.profile("Boiler.prf", kBoilerProfile);
        // Bytes 0 to 63 exist; a read that reaches byte 64 fails. The tests for failed reads
        // depend on this size.
        site.plc.areas['M'] = std::vector<uint8_t>(64, 0);
        site.plc.areas['M'][10] = 0x04;  // 1200
        site.plc.areas['M'][11] = 0xB0;
        // Words are stored high byte first, so the word at 12 reads as 3; the same byte also makes
        // bit 13.0 true.
        site.plc.areas['M'][13] = 0x03;
    }

    Installation site;
};

// --- the example documents ------------------------------------------------

TEST_F(RunTest, XmlDocumentOfTwoChannels) {
    EXPECT_EQ(site.run(kMerkers), example_document("prtg"));
}

// The parameter is the installation kind.
class FlavourRunTest : public ::testing::TestWithParam<const char*> {};

// Builds its own installation because the kind varies with the parameter. The 14 bytes end exactly
// at byte 13, the last one that the two words need.
TEST_P(FlavourRunTest, DocumentOfTwoChannels) {
    Installation site(GetParam());
    site.profile("Boiler.prf", kBoilerProfile);
    site.plc.areas['M'] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xB0, 0x00, 0x03};
    EXPECT_EQ(site.run(kMerkers), example_document(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Examples, FlavourRunTest,
                         ::testing::Values("statistic", "context", "client"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// Pins the library calls and their order. Words are read as two bytes through MBRead, and the PDU
// length is fetched twice, once for the requested and once for the negotiated size. Disconnect has
// to come before Destroy.
TEST_F(RunTest, CallsOfAGoodRun) {
    site.run(kMerkers);
    EXPECT_EQ(site.plc.calls, (std::vector<std::string>{
                                  "Create", "SetConnectionType(1)", "ConnectTo(192.0.2.10,0,2)",
                                  "GetConnected", "GetPduLength", "GetPduLength", "GetPlcDateTime",
                                  "MBRead(10,2)", "MBRead(12,2)", "Disconnect", "Destroy(24301)"}));
    EXPECT_EQ(site.env.loaded_paths, std::vector<std::string>{"/opt/pelorin/libQuabrel.so"});
    EXPECT_EQ(site.env.slept_ms, 0);
}

// --- early ends -------------------------------------------------------------

std::string xml_start_error(const std::string& message) {
    // Errors found before the connection open directly with the Prtg tag. Documents of runs that
    // got as far as the controller begin with an empty line, so this helper does not fit them.
    return crlf({"<Prtg>", "", "<Error>1</Error>", "<Text>" + message + "</Text>", "", "</Prtg>"});
}

// A run that ends before the controller is contacted. The same row is tried for three installation
// kinds.
struct StartErrorCase {
    const char* name;
    std::vector<std::string> profile;  // empty: the boiler profile
    std::vector<std::string> arguments;
    bool library_present;
    std::string message;  // "@" stands for the installation directory
};

void PrintTo(const StartErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class StartErrorTest : public ::testing::TestWithParam<StartErrorCase> {};

// Apart from the XML wrapping, the message is the same for each kind. The run must end before any
// library call and before the trace file is created, even where the arguments contain the trace
// word.
TEST_P(StartErrorTest, EndsTheRunWithItsMessageInEveryFlavour) {
    const StartErrorCase& c = GetParam();
    for (const char* kind : {"prtg", "statistic", "context"}) {
        SCOPED_TRACE(kind);
        Installation site(kind);
        // An empty vector selects the boiler profile, so the case of an empty profile passes one
        // empty line instead.
        site.profile("Boiler.prf", c.profile.empty() ? kBoilerProfile : lf(c.profile));
        site.env.library_present = c.library_present;
        // The installation directory is known only once site exists, so the mark in the message is
        // filled in here.
        std::string message = c.message;
        if (const auto at = message.find('@'); at != std::string::npos) {
            message.replace(at, 1, site.dir);
        }
        const std::string expected =
            std::string(kind) == "prtg" ? xml_start_error(message) : crlf({message});
        EXPECT_EQ(site.run(c.arguments), expected);
        EXPECT_TRUE(site.plc.calls.empty());
        EXPECT_FALSE(site.env.is_file(site.dir + "/Profiler.Trc"));
    }
}

// Each row breaks one thing and leaves the rest valid, so the error number shows which check
// failed. "../install/Boiler.prf" leads back to an existing profile and is still reported as
// missing, because the name leaves the directory. The timeout is tested at 0 and 901, the idle
// time at 0 and 3601; spacing has no row for 0, as 0 is valid there.
INSTANTIATE_TEST_SUITE_P(
    Runs, StartErrorTest,
    ::testing::Values(
        StartErrorCase{"NoArguments", {}, {}, true, "Error 1006: Profile @/ missing..."},
        StartErrorCase{"ProfileMissing",
                       {},
                       {"Kettle.prf", "Merkers,Strt=0,To=1", "Profiler.Prf"},
                       true,
                       "Error 1006: Profile @/Kettle.prf missing..."},
        StartErrorCase{"ProfileLeadsOutside",
                       {},
                       {"../install/Boiler.prf", "Merkers,Strt=0,To=1"},
                       true,
                       "Error 1006: Profile @/../install/Boiler.prf missing..."},
        StartErrorCase{"RequestNumberNotDecimal",
                       {},
                       {"Boiler.prf", "Merkers,Strt=1x,To=5", "Profiler.Prf"},
                       true,
                       "Error 1005: Request Parameters invalid..."},
        StartErrorCase{"RequestNumberBeyond32Bits",
                       {},
                       {"Boiler.prf", "DBase=2147483648,Strt=0,To=5"},
                       true,
                       "Error 1005: Request Parameters invalid..."},
        StartErrorCase{"NoAreaKeyword",
                       {},
                       {"Boiler.prf", "Merkers", "Profiler.Prf"},
                       true,
                       "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{"RackMissing",
                       {"IP-Addr....: 192.0.2.10", "SPS-Slot...: 2", "* MW10: A"},
                       {"Boiler.prf", "Merkers,Strt=0,To=20"},
                       true,
                       "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{"SlotNotANumber",
                       {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: two"},
                       {"Boiler.prf", "Merkers,Strt=0,To=20"},
                       true,
                       "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "TimeoutZero",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Timeout: 0"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "TimeoutAbove900",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Timeout: 901"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "TimeoutNotDigits",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Timeout: x"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "TimeoutEmpty",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Timeout: "},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "TimeoutWithSign",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Timeout: +30"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "IdleZero",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Idle...: 0"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "IdleAbove3600",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Idle...: 3601"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "IdleNotDigits",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Idle...: 1m"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "IdleEmpty",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Idle...: "},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "IdleWithSign",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Idle...: +60"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "SpacingAbove3600",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Spacing: 3601"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{
            "SpacingNotDigits",
            {"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "SPS-Spacing: 1s"},
            {"Boiler.prf", "Merkers,Strt=0,To=20"},
            true,
            "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{"EmptyProfile",
                       {""},
                       {"Boiler.prf", "Merkers,Strt=0,To=20"},
                       true,
                       "Error 1007: Profile Parameters invalid..."},
        StartErrorCase{"LibraryMissing",
                       {},
                       {"Boiler.prf", "Merkers,Strt=0,To=20", "Profiler.Prf"},
                       false,
                       "Error 1009: Library /opt/pelorin/libQuabrel.so missing..."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The profile is opened under the full first argument, but the summary takes the second word of
// the joined line "My Boiler.prf Merkers,...", which is "Boiler.prf".
TEST(StartErrorTest, ProfileNameWithBlankIsOneArgument) {
    Installation site;
    site.profile("My Boiler.prf", kBoilerProfile);
    site.plc.areas['M'] = std::vector<uint8_t>(32, 0);
    const std::string out = site.run({"My Boiler.prf", "Merkers,Strt=10,To=12"});
    EXPECT_NE(out.find("<Text>(SPS) Boiler house: Values of Boiler.prf</Text>"), std::string::npos)
        << out;
}

// --- locating the installation through the base-path file --------------------

class BasePathTest : public ::testing::Test {
  protected:
    // The start directory is no installation, so the search has to go on to the path file. That
    // file is only named here; each test writes its own or leaves it absent.
    BasePathTest() {
        env.start_dir = root.make_dir("elsewhere");
        env.path_file = root.path() + "/etc/Prtg_Path.Txt";
    }
    std::string run_kettle() {
        // The environment collects the output of successive runs, so it is emptied to return this
        // run's document alone.
        env.out.clear();
        ScriptedPlc plc;
        plc.areas['M'] = std::vector<uint8_t>(16, 0);
        run_command(env, {"Kettle.prf", "Merkers,Strt=0,To=1"});
        return env.out;
    }
    // Creates an installation below root and returns its absolute path. The kind file ends in CR
    // LF, which must not become part of the word.
    std::string install(const std::string& relative, const std::string& kind) {
        root.write(relative + "/Pelorin.Kind", kind + "\r\n");
        root.write(relative + "/Kettle.prf",
                   lf({"IP-Addr....: 192.0.2.1", "SPS-Rack...: 0", "SPS-Slot...: 1",
                       "Description: Kettle", "* MB0: Level"}));
        return root.path() + "/" + relative;
    }

    TempDir root;
    TestEnvironment env;
};

TEST_F(BasePathTest, MissingPathFileIsError1002) {
    EXPECT_EQ(run_kettle(),
              xml_start_error("Error 1002: File \"" + env.path_file + "\" not found"));
}

// The last line counts, and it must begin with a slash. The third text ends in an empty line, so
// the valid "/ok" before it does not help.
TEST_F(BasePathTest, BasePathMustBeAbsolute) {
    for (const char* text : {"relative/dir\n", "\\\\share\\sensors\n", "/ok\n\n"}) {
        SCOPED_TRACE(text);
        root.write("etc/Prtg_Path.Txt", text);
        EXPECT_EQ(run_kettle(),
                  xml_start_error("Error 1003: Invalid Path within Prtg_Path.Txt found"));
    }
}

// A file without any line differs from one whose last line is empty: the start directory becomes
// the base. The first run finds no installation below it; the second finds the one created in
// between.
TEST_F(BasePathTest, EmptyPathFileLeavesTheStartDirectoryAsBase) {
    root.write("etc/Prtg_Path.Txt", "");
    EXPECT_EQ(run_kettle(), xml_start_error("Error 1004: Invalid Starting-Path -"));
    install("elsewhere/Custom Sensors/ExeXml", "prtg");
    EXPECT_NE(run_kettle().find("<Text>(SPS) Kettle"), std::string::npos);
}

// Below a base only the kind prtg is accepted. An installation of another kind in the right place
// is passed over, and the search ends without a result.
TEST_F(BasePathTest, NoCandidateIsError1004EvenBesideOtherKinds) {
    install("base/Custom Sensors/ExeXml", "statistic");
    root.write("etc/Prtg_Path.Txt", root.path() + "/base\n");
    EXPECT_EQ(run_kettle(), xml_start_error("Error 1004: Invalid Starting-Path -"));
}

// Both candidates would give the same document, so only the place of the trace file can tell which
// one was used. It shows that the directory directly below the base is tried before the one under
// "Programme".
TEST_F(BasePathTest, LastLineNamesTheBaseAndFirstPrtgCandidateWins) {
    install("base/Programme/PRTG Network Monitor/Custom Sensors/ExeXml", "prtg");
    const std::string second = install("base/Custom Sensors/ExeXml", "prtg");
    // The older first line is ignored, and the trailing slash and CR LF of the second are
    // tolerated.
    root.write("etc/Prtg_Path.Txt", "/old/base\r\n" + root.path() + "/base/\r\n");
    const std::string out = run_kettle();
    EXPECT_NE(out.find("<Text>(SPS) Kettle: Values of Merkers,Strt=0,To=1</Text>"),
              std::string::npos)
        << out;
    // The trace file lands in the directory that was found.
    env.out.clear();
    ScriptedPlc plc;
    run_command(env, {"Kettle.prf", "Merkers,Strt=0,To=1", "Profiler.Prf"});
    EXPECT_TRUE(env.is_file(second + "/Profiler.Trc"));
}

// The restriction to prtg holds only for the search below a base. A start directory with a valid
// kind file is used at once, so the path file, which does not exist here, is never needed.
TEST_F(BasePathTest, StartDirectoryOfAnyKindNeedsNoPathFile) {
    env.start_dir = install("here", "context");
    const std::string out = run_kettle();
    EXPECT_EQ(out, crlf({"ConText.MB0__Level 0, <MB0: Level (Int)>",
                         "# (SPS) Kettle: Values of Merkers,Strt=0,To=1", ""}));
}

// The word is compared with its case, so the directory counts as no installation and the search
// fails at the absent path file.
TEST_F(BasePathTest, KindFileWithAnotherWordIsNoInstallation) {
    env.start_dir = install("here", "PRTG");
    EXPECT_EQ(run_kettle(),
              xml_start_error("Error 1002: File \"" + env.path_file + "\" not found"));
}

// --- trace file that cannot be created ---------------------------------------

TEST_F(RunTest, TraceFileHeldByAnotherRunEndsWithItsLineAfterAPause) {
    const std::string path = site.dir + "/Profiler.Trc";
    site.root.write("install/Profiler.Trc", "lines of the other run\r\n");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so it also conflicts with the run's own
    // open in this same process. No second process is needed.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    for (const char* kind : {"prtg", "statistic"}) {
        site.root.write("install/Pelorin.Kind", std::string(kind) + "\n");
        // The pauses add up over runs, so the count restarts for each kind.
        site.env.slept_ms = 0;
        EXPECT_EQ(site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"}),
                  "* Trace-File failed...\r\n");
        EXPECT_EQ(site.env.slept_ms, 1000);
    }
    ::close(fd);
    EXPECT_TRUE(site.plc.calls.empty());
    // The lock must be obtained before the file is truncated; otherwise the other run's lines
    // would be gone.
    EXPECT_EQ(read_file(path), "lines of the other run\r\n");
}

// Whatever stands at Profiler.Trc, other than a plain file of its own, is
// refused without being written through, and nothing outside is touched.
struct ForeignTraceCase {
    const char* name;
    // Puts it at `trace`; `elsewhere` is a directory outside the installation
    // on the same file system.
    void (*place)(const std::string& trace, const std::string& elsewhere);
    // Has a default, so rows without a reader can leave it out.
    bool reader = false;  // a reader holds the FIFO open during the run
};

void PrintTo(const ForeignTraceCase& c, std::ostream* os) {
    *os << c.name;
}

// Content of the outside file that the links point to; a write through a link would change it.
const std::string kKept = "lines of another program\n";

// The ASSERT macros return only from this helper. The calling test therefore wraps it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void symlink_to_file(const std::string& trace, const std::string& elsewhere) {
    ASSERT_EQ(::symlink((elsewhere + "/kept.log").c_str(), trace.c_str()), 0);
}

// Creating the trace through this link would make absent.log appear outside the installation,
// which the snapshot comparison would show.
void dangling_symlink(const std::string& trace, const std::string& elsewhere) {
    ASSERT_EQ(::symlink((elsewhere + "/absent.log").c_str(), trace.c_str()), 0);
}

// The trace name is then the outside file itself, not a link that a check of the file type could
// recognise. Hard links work only within one file system.
void hard_link(const std::string& trace, const std::string& elsewhere) {
    ASSERT_EQ(::link((elsewhere + "/kept.log").c_str(), trace.c_str()), 0);
}

// A blocking open for writing waits until a reader appears, which is why the run is guarded by an
// alarm.
void fifo(const std::string& trace, const std::string& /*elsewhere*/) {
    ASSERT_EQ(::mkfifo(trace.c_str(), 0644), 0);
}

void directory(const std::string& trace, const std::string& /*elsewhere*/) {
    ASSERT_EQ(::mkdir(trace.c_str(), 0755), 0);
}

// Names and bytes of the files in `dir`.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Keyed by name, because the directory iterator gives no fixed order and two snapshots
        // must compare equal.
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

mode_t file_type(const std::string& path) {
    struct stat info {};
    // lstat looks at a link itself instead of its target. A path that does not exist gives 0,
    // which matches no file type.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A run that blocks ends the test binary by SIGALRM rather than holding it forever.
class HangGuard {
  public:
    // A process has only one alarm, so a second guard would replace the first one's time. Guards
    // must not be nested.
    explicit HangGuard(unsigned seconds) { ::alarm(seconds); }
    // Cancels the pending alarm, so later tests are not killed by it.
    ~HangGuard() { ::alarm(0); }
    // Destroying a copy would switch off the alarm while the original still relies on it.
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// RunTest already brings in the Test base, so only the parameter interface is added; TestWithParam
// would bring in Test a second time.
class ForeignTraceTest : public RunTest, public ::testing::WithParamInterface<ForeignTraceCase> {};

TEST_P(ForeignTraceTest, IsRefusedAndLeftAsItWas) {
    const ForeignTraceCase& c = GetParam();
    const std::string trace = site.dir + "/Profiler.Trc";
    const std::string elsewhere = site.root.make_dir("elsewhere");
    site.root.write("elsewhere/kept.log", kKept);
    // Placed after kept.log exists, since a hard link needs its target.
    ASSERT_NO_FATAL_FAILURE(c.place(trace, elsewhere));
    // Taken before the run, as is the file type, so both can be compared afterwards.
    const auto before = snapshot(elsewhere);
    const mode_t type = file_type(trace);
    int reader = -1;
    if (c.reader) {
        // Without O_NONBLOCK this open would wait for a writer and hang the test. With a reader
        // present, a nonblocking open for writing succeeds, so the run has to refuse the FIFO by
        // its type and cannot count on a failing open.
        reader = ::open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }

    std::string out;
    {
        // The inner block ends the guard with the run, so the ten seconds do not cover the checks
        // below.
        const HangGuard guard(10);
        out = site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});
    }

    EXPECT_EQ(out, "* Trace-File failed...\r\n");
    EXPECT_EQ(site.env.slept_ms, 1000);
    EXPECT_TRUE(site.plc.calls.empty());
    EXPECT_EQ(snapshot(elsewhere), before);
    EXPECT_EQ(read_file(elsewhere + "/kept.log"), kKept);
    // An unchanged type shows that the object was neither deleted nor replaced by a plain file.
    EXPECT_EQ(file_type(trace), type);
    if (reader >= 0) {
        char byte = 0;
        // End of file gives 0 and an empty pipe with an open writer gives -1; only a byte that was
        // really written gives 1.
        EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
        ::close(reader);
    }
}

// The FIFO appears twice because the two cases fail differently: without a reader an open may
// block, with one it can succeed and let data through.
INSTANTIATE_TEST_SUITE_P(TraceFile, ForeignTraceTest,
                         ::testing::Values(ForeignTraceCase{"SymlinkToAFileOutside",
                                                            symlink_to_file},
                                           ForeignTraceCase{"DanglingSymlink", dangling_symlink},
                                           ForeignTraceCase{"HardLinkToAnotherFile", hard_link},
                                           ForeignTraceCase{"FifoWithoutReader", fifo},
                                           ForeignTraceCase{"FifoWithReader", fifo, true},
                                           ForeignTraceCase{"Directory", directory}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The old file is longer than the trace of this short run, so writing over it without truncation
// would leave a tail of "x".
TEST_F(RunTest, OlderTraceFileIsReplaced) {
    const std::string older = std::string(4096, 'x') + "\r\n";
    site.root.write("install/Profiler.Trc", older);
    site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});
    const std::string trace = site.trace_text();
    // rfind with position 0 tests the beginning only, so the first line must be the new run's.
    EXPECT_EQ(trace.rfind("12:34:56 KWT Pelorin Ver ", 0), 0u) << trace;
    EXPECT_EQ(trace.find(older.substr(0, 16)), std::string::npos) << trace;
}

// The trace word is matched with its case. The lower-case spelling switches no trace on, so the
// old file is not even emptied.
TEST_F(RunTest, RequestWithoutTraceWordLeavesOldTraceFile) {
    site.root.write("install/Profiler.Trc", "old\r\n");
    site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "profiler.prf"});
    EXPECT_EQ(site.trace_text(), "old\r\n");
}

// --- failed connection --------------------------------------------------------

constexpr int kRefused = 0x00010000;

class FailedConnectionTest : public RunTest {
  protected:
    // One refusal for the first attempt and one for the retry. A test that runs the command again
    // has to refill the queue.
    FailedConnectionTest() {
        site.plc.results["ConnectTo"] = {kRefused, kRefused};
        // The blank in front and the line end behind must not reach the document; the expected
        // text has one blank after "SPS" and ends with "refused".
        site.plc.error_texts[kRefused] = " TCP : Connection refused\r\n";
    }
};

TEST_F(FailedConnectionTest, XmlDocumentHasTheErrorAndNoSummary) {
    EXPECT_EQ(site.run(kMerkers),
              crlf({"", "<Prtg>", "<Error>1</Error>",
                    "<Text>Unit Connection: SPS TCP : Connection refused</Text>", "", "", "</Prtg>",
                    ""}));
    // The pause lies between the two attempts.
    EXPECT_EQ(site.env.slept_ms, 1000);
    // One retry, and no disconnect of a connection that never stood.
    EXPECT_EQ(site.plc.calls,
              (std::vector<std::string>{
                  "Create", "SetConnectionType(1)", "ConnectTo(192.0.2.10,0,2)", "GetConnected",
                  "ConnectTo(192.0.2.10,0,2)", "ErrorText(65536)", "Destroy(24301)"}));
}

// Here the message stands on one comment line, without the XML error tags.
TEST_F(FailedConnectionTest, StatisticAndContextTellTheErrorAsALine) {
    for (const char* kind : {"statistic", "context"}) {
        site.root.write("install/Pelorin.Kind", std::string(kind) + "\n");
        // Each run takes both refusals; without the refill the second kind would connect.
        site.plc.results["ConnectTo"] = {kRefused, kRefused};
        EXPECT_EQ(site.run(kMerkers),
                  crlf({"# Error: Unit Connection: SPS TCP : Connection refused", ""}));
    }
}

TEST_F(FailedConnectionTest, TextlessAndNegativeCodes) {
    // With the text removed, the library cannot explain the code, and a fixed phrase takes its
    // place.
    site.plc.error_texts.clear();
    site.plc.results["ConnectTo"] = {kRefused, kRefused};
    EXPECT_NE(site.run(kMerkers).find("<Text>Unit Connection: SPS LIB : Error getting text</Text>"),
              std::string::npos);
    // A negative code is shown as -1, not as its own value.
    site.plc.results["ConnectTo"] = {-5, -5};  // the first queue was used up above
    EXPECT_NE(site.run(kMerkers).find("<Text>Unit Connection: SPS Library Error (-1)</Text>"),
              std::string::npos);
}

TEST_F(RunTest, SecondAttemptConnectsWithoutError) {
    // Only the first attempt fails; with the queue empty the scripted controller accepts the
    // retry.
    site.plc.results["ConnectTo"] = {kRefused};
    const std::string out = site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});
    EXPECT_EQ(out.find("<Error>"), std::string::npos);
    EXPECT_NE(out.find("<Text>(SPS) Boiler house"), std::string::npos);
    const std::string trace = site.trace_text();
    EXPECT_NE(trace.find("12:34:56 SPS Connection-Type: PG\r\n"
                         "12:34:56 SPS Connection failed - Retry\r\n"
                         "12:34:56 SPS Connected: 192.0.2.10 Rack=0, Slot=2\r\n"),
              std::string::npos)
        << trace;
}

TEST_F(RunTest, ConnectedFlagDecidesTheRetryWhateverTheResult) {
    // ConnectTo itself succeeds here, but the first query of the flag answers 0, and that alone
    // brings the second attempt.
    site.plc.connected_flags = {0};
    site.run(kMerkers);
    EXPECT_EQ(std::count(site.plc.calls.begin(), site.plc.calls.end(), "ConnectTo(192.0.2.10,0,2)"),
              2);
}

// --- LOGO! ------------------------------------------------------------------

TEST(LogoRunTest, ConnectsByTransportPointsAndSkipsTheClock) {
    // The type "LOGO!" selects another path: transport points instead of rack and slot, and
    // neither a connection type, a connected flag nor a clock query. The points are read as two
    // hex bytes, so "01.00" is 0x0100 or 256 and "20.00" is 0x2000 or 8192.
    Installation site;
    site.profile("Logo.prf", lf({"IP-Addr....: 192.0.2.20", "SPS-Rack...: 0", "SPS-Slot...: 0",
                                 "SPS-Type...: LOGO!", "SPS-Local..: 01.00", "SPS-Remote.: 20.00",
                                 "Description: Gate", "* MB1: Flag"}));
    site.plc.areas['M'] = {0, 7};
    const std::string out = site.run({"Logo.prf", "Merkers,Strt=0,To=9", "Profiler.Prf"});
    EXPECT_NE(out.find("<Value>7</Value>"), std::string::npos) << out;
    EXPECT_EQ(site.plc.calls,
              (std::vector<std::string>{"Create", "SetConnectionParams(192.0.2.20,256,8192)",
                                        "Connect", "GetPduLength", "GetPduLength", "MBRead(1,1)",
                                        "Disconnect", "Destroy(24301)"}));
    EXPECT_NE(site.trace_text().find(
                  "SPS Connected: 192.0.2.20, LTsap=01.00, RTsap=20.00\r\n12:34:56 PDU Requested"),
              std::string::npos);
}

// The type is compared with its case, so "Logo!" takes the usual path, including the clock query.
TEST(LogoRunTest, OtherSpellingTakesTheS7PathAndFailedConnectHasNoRetry) {
    Installation site;
    site.profile("Logo.prf", lf({"IP-Addr....: 192.0.2.20", "SPS-Rack...: 0", "SPS-Slot...: 0",
                                 "SPS-Type...: Logo!", "* MB1: Flag"}));
    site.run({"Logo.prf", "Merkers,Strt=0,To=9"});
    EXPECT_EQ(site.plc.calls[1], "SetConnectionType(1)");
    EXPECT_NE(std::find(site.plc.calls.begin(), site.plc.calls.end(), "GetPlcDateTime"),
              site.plc.calls.end());

    Installation logo;
    // "0100" lacks the dot and no remote point is given, so both reach the library as 0 and the
    // connect is still attempted.
    logo.profile("Logo.prf", lf({"IP-Addr....: 192.0.2.20", "SPS-Rack...: 0", "SPS-Slot...: 0",
                                 "SPS-Type...: LOGO!", "SPS-Local..: 0100", "* MB1: Flag"}));
    // One entry is enough, since this path makes a single attempt, without a pause and without a
    // Disconnect.
    logo.plc.results["Connect"] = {kRefused};
    logo.plc.error_texts[kRefused] = "TCP : Connection refused";
    logo.run({"Logo.prf", "Merkers,Strt=0,To=9"});
    EXPECT_EQ(logo.plc.calls,
              (std::vector<std::string>{"Create", "SetConnectionParams(192.0.2.20,0,0)", "Connect",
                                        "ErrorText(65536)", "Destroy(24301)"}));
    EXPECT_EQ(logo.env.slept_ms, 0);
}

// --- the clock ------------------------------------------------------------------

TEST_F(RunTest, ClockThatThrowsIsFatalError1008) {
    // An exception from the clock query ends the run before any variable is read, but the
    // connection must still be closed and the client destroyed.
    site.plc.clock_throws = true;
    EXPECT_EQ(site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"}),
              crlf({"", "<Prtg>", "<Error>1</Error>",
                    "<Text>Error 1008: SPS Date/Time failed...</Text>", "", "</Prtg>"}));
    EXPECT_EQ(site.plc.calls, (std::vector<std::string>{
                                  "Create", "SetConnectionType(1)", "ConnectTo(192.0.2.10,0,2)",
                                  "GetConnected", "GetPduLength", "GetPduLength", "GetPlcDateTime",
                                  "Disconnect", "Destroy(24301)"}));
    const std::string trace = site.trace_text();
    const std::string last_two =
        "12:34:56 SPS Error 1008: SPS Date/Time failed...\r\n"
        "12:34:56 SPS Ending Connection...\r\n";
    // Without this check the unsigned subtraction below could wrap on a short trace.
    ASSERT_GT(trace.size(), last_two.size());
    EXPECT_EQ(trace.substr(trace.size() - last_two.size()), last_two);

    // The message already begins with "Error 1008", so behind the line's own prefix the word
    // appears twice. Unlike after a failed connection, no empty line follows.
    site.root.write("install/Pelorin.Kind", "statistic\n");
    EXPECT_EQ(site.run(kMerkers), crlf({"# Error: Error 1008: SPS Date/Time failed..."}));
}

TEST_F(RunTest, ClockWithFailingResultIsNoErrorAndShowsTheZeroValue) {
    // A failing result differs from an exception: the run continues and the trace shows the zero
    // date.
    site.plc.results["GetPlcDateTime"] = {kRefused};
    const std::string out = site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});
    EXPECT_EQ(out.find("<Error>"), std::string::npos);
    EXPECT_NE(site.trace_text().find("12:34:56 PDU Date/Time: 30.12.99 00:00\r\n"),
              std::string::npos);
}

// --- errors while reading ------------------------------------------------------

TEST_F(RunTest, FailedReadsGiveEntriesInOrderAndNoSummary) {
    // Memory ends at byte 63. MD62 needs bytes 62 to 65 and fails, MB63 is the last byte and
    // succeeds, and MB70 lies outside. A failed read does not stop the following ones, each error
    // stands at its variable's place, and a single error suppresses the closing summary.
    site.profile("Boiler.prf", lf({"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2",
                                   "* MW10: A;l", "* MD62: B", "* MB63: C", "* MB70: D"}));
    EXPECT_EQ(site.run({"Boiler.prf", "Merkers,Strt=0,To=99"}),
              crlf({"",
                    "<Prtg>",
                    "",
                    "<Result><Channel>MW10: A</Channel>",
                    "<Unit>Custom</Unit>",
                    "<CustomUnit>l</CustomUnit>",
                    "<Value>1200</Value></Result>",
                    "<Error>1</Error>",
                    "<Text>MD-Read: SPS CPU : Address out of range</Text>",
                    "",
                    "",
                    "<Result><Channel>MB63: C</Channel>",
                    "<Unit>Custom</Unit>",
                    "<CustomUnit>Int</CustomUnit>",
                    "<Value>0</Value></Result>",
                    "<Error>1</Error>",
                    "<Text>MB-Read: SPS CPU : Address out of range</Text>",
                    "",
                    "",
                    "</Prtg>",
                    ""}));
}

// The end address keeps its default of 1, so the range 10 to 1 holds nothing. That is no error:
// the summary appears without any channel.
TEST_F(RunTest, EmptySelectionReadsNothingAndWritesTheSummary) {
    EXPECT_EQ(site.run({"Boiler.prf", "Merkers,Strt=10"}),
              crlf({"", "<Prtg>", "", "<Text>(SPS) Boiler house: Values of Merkers,Strt=10</Text>",
                    "", "</Prtg>", ""}));
}

TEST_F(RunTest, InvalidAddressIsReportedAndTheRunGoesOn) {
    // Each bad line passes the range check and fails only when its address is used. "MW10 no
    // colon" sorts as address 0 and so is reported first, and bit 9 lies beyond 7. The valid word
    // between them is still read.
    site.profile("Boiler.prf",
                 lf({"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2", "* MW1x: Bad",
                     "* MW10 no colon", "* MW12: Good", "* MX13.9: Bit beyond 7"}));
    const std::string out = site.run({"Boiler.prf", "Merkers,Strt=0,To=20"});
    // "1x" sorts by its characters, after the digits of 12 and 13.
    EXPECT_EQ(
        out, crlf({"", "<Prtg>", "<Error>1</Error>",
                   "<Text>Variable MW10 no colon: address invalid, not read</Text>", "", "",
                   "<Result><Channel>MW12: Good</Channel>", "<Unit>Custom</Unit>",
                   "<CustomUnit>Int</CustomUnit>", "<Value>3</Value></Result>", "<Error>1</Error>",
                   "<Text>Variable MX13.9: Bit beyond 7: address invalid, not read</Text>", "",
                   "<Error>1</Error>", "<Text>Variable MW1x: Bad: address invalid, not read</Text>",
                   "", "", "</Prtg>", ""}));
}

// Addresses 0 to 1029 make 1030 variables, 6 more than are kept.
TEST_F(RunTest, MoreThan1024VariablesReadsTheFirstAndSaysHowManyWereLeftOut) {
    std::string profile = lf({"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2"});
    for (int address = 1029; address >= 0; --address) {  // descending: order must be restored
        profile += "* MB" + std::to_string(address) + ": V\n";
    }
    site.profile("Boiler.prf", profile);
    // Large enough for each address, so the left-out variables are the only error in the document.
    site.plc.areas['M'] = std::vector<uint8_t>(2000, 1);
    const std::string out = site.run({"Boiler.prf", "Merkers,Strt=0,To=5000"});
    // The notice comes before the first channel; comparing just the head avoids spelling out 1024
    // channels.
    const std::string head =
        crlf({"", "<Prtg>", "<Error>1</Error>",
              "<Text>Selection: 6 variables beyond the first 1024 not read</Text>", "", "",
              "<Result><Channel>MB0: V</Channel>"});
    EXPECT_EQ(out.substr(0, head.size()), head);
    // With one variable for each address from 0, the last one kept is 1023.
    EXPECT_NE(out.find("MB1023: V"), std::string::npos);
    EXPECT_EQ(out.find("MB1024: V"), std::string::npos);
    // Seven calls up to the clock query, one read for each kept variable, then Disconnect and
    // Destroy.
    EXPECT_EQ(site.plc.calls.size(), 7u + 1024u + 2u);
}

// --- a whole traced run ---------------------------------------------------------------

TEST_F(RunTest, TracedRunWritesTheCatalogueLines) {
    // The lines are out of address order on purpose; the trace must show 10, 13, 20 and 61. MD61
    // needs bytes 61 to 64 and so fails at the end of the 64 bytes.
    site.profile("Boiler.prf",
                 lf({"Description: Boiler house", "IP-Addr....: 192.0.2.10", "SPS-Rack...: 0",
                     "SPS-Slot...: 2", "SPS-ConTyp.: OP", "SPS-Type...: S7 - 315",
                     "SPS-Profile: Boiler trace", "* MW10: Tank level;l;Int", "* MD61: Gone",
                     "* MD20: Temperature;C;Real", "* MX13.0: Pump on"}));
    // Bytes 22 and 23 stay 0, so the four bytes are 0x42C80000, the single-precision form of 100.
    site.plc.areas['M'][20] = 0x42;  // 100.0
    site.plc.areas['M'][21] = 0xC8;
    // Meant for the second run. The first one ends before it connects and so leaves the queue
    // untouched.
    site.plc.results["ConnectTo"] = {kRefused};
    const std::string out = site.run({"Profiler.Prf", "Boiler.prf Merkers,Strt=10,To=61 (Par x)"});
    // The profile comes from argument 1, which here is the trace word itself.
    EXPECT_EQ(out, xml_start_error("Error 1006: Profile " + site.dir + "/Profiler.Prf missing..."));

    // "#17" is absent from the parameter line of the trace, because that text is cut at the mark.
    site.run({"Boiler.prf", "Merkers,Strt=10,To=61", "Profiler.Prf", "#17"});
    // The blanks in "S7 - 315" are dropped in the trace. Each dump row has 14 places, those beyond
    // the bytes read being dots: 2 bytes and 12 dots for a word, 4 and 10 for MD20.
    EXPECT_EQ(
        site.trace_text(),
        crlf({"12:34:56 KWT Pelorin Ver 3.2 / 18.01.22",
              "12:34:56 KWT Params: Boiler.prf Merkers,Strt=10,To=61 Profiler.Prf",
              "12:34:56 KWT IP=192.0.2.10,SPS=S7-315", "12:34:56 SPS Starting Connection...",
              "12:34:56 SPS Connection-Type: OP", "12:34:56 SPS Connection failed - Retry",
              "12:34:56 SPS Connected: 192.0.2.10 Rack=0, Slot=2", "12:34:56 PDU Requested = 480",
              "12:34:56 PDU Negotiated = 240", "12:34:56 PDU Date/Time: 31.12.21 23:59",
              "12:34:56 Get MW: Start=10, Items=2, Size=2",
              "12:34:56 DMP 04 B0  .. .. .. .. .. .. .. .. .. .. .. ..",
              "12:34:56 Get MX: Start=13, Items=1, Size=1",
              "12:34:56 DMP 03  .. .. .. .. .. .. .. .. .. .. .. .. ..",
              "12:34:56 Get MD: Start=20, Items=4, Size=4",
              "12:34:56 DMP 42 C8 00 00  .. .. .. .. .. .. .. .. .. ..",
              "12:34:56 Get MD: Start=61, Items=4, Size=4",
              "12:34:56 SPS MD-Read --> SPS CPU : Address out of range",
              "12:34:56 SPS Ending Connection..."}));
    // The list starts with Create because the first run never reached the library. The bit at 13.0
    // is read as one whole byte.
    EXPECT_EQ(site.plc.calls,
              (std::vector<std::string>{
                  "Create", "SetConnectionType(2)", "ConnectTo(192.0.2.10,0,2)", "GetConnected",
                  "ConnectTo(192.0.2.10,0,2)", "GetPduLength", "GetPduLength", "GetPlcDateTime",
                  "MBRead(10,2)", "MBRead(13,1)", "MBRead(20,4)", "MBRead(61,4)",
                  "ErrorText(11534336)", "Disconnect", "Destroy(24301)"}));
}

TEST_F(RunTest, ParameterLineReplacesALeadingTraceWordByTheProfileName) {
    // Here a profile with the trace word's name does exist, so argument 1 both names the profile
    // and switches the trace on. The trace then shows the name from the SPS-Profile line in its
    // place.
    site.profile("Profiler.Prf", kBoilerProfile + "SPS-Profile: Boiler trace\n");
    site.run({"Profiler.Prf", "Merkers,Strt=10,To=12"});
    EXPECT_NE(site.trace_text().find("KWT Params: Boiler trace Merkers,Strt=10,To=12\r\n"),
              std::string::npos);
}

// --- the run's time budget ---------------------------------------------------------

// A controller whose connect, clock query and reads each take the given time.
void slow_calls(Installation& site, int64_t connect_ms, int64_t call_ms) {
    // The hook moves the simulated clock, so no real time passes. It keeps a reference to site,
    // which therefore has to outlive the runs. The connect calls are matched by their full name,
    // the reads by the part "BRead".
    site.plc.on_call = [&site, connect_ms, call_ms](const std::string& call) {
        if (call == "ConnectTo" || call == "Connect") {
            site.env.clock_ms += connect_ms;
        } else if (call == "GetPlcDateTime" || call.find("BRead") != std::string::npos) {
            site.env.clock_ms += call_ms;
        }
    };
}

TEST_F(RunTest, DefaultBudgetOf45SecondsStopsTheReadsThatWouldEndBeyondIt) {
    // The connect takes 12 s and the clock query 10 s, which makes 22 s before the first read. The
    // limit is tested when a call is about to start, not while it runs: the read begun at 42 s is
    // allowed and ends at 52 s, and the two words after it are counted as not read.
    site.profile("Boiler.prf", lf({"Description: Boiler house", "IP-Addr....: 192.0.2.10",
                                   "SPS-Rack...: 0", "SPS-Slot...: 2", "* MW10: A", "* MW12: B",
                                   "* MW14: C", "* MW16: D", "* MW18: E"}));
    // Reads start at 22, 32 and 42 s; 42 s leaves exactly the 3 s a call may take.
    slow_calls(site, 12000, 10000);
    const std::string out = site.run({"Boiler.prf", "Merkers,Strt=10,To=20", "Profiler.Prf"});
    // Begins at the last channel that was read, so the comparison covers just the end of the
    // document.
    EXPECT_EQ(out.substr(out.find("<Result><Channel>MW14")),
              crlf({"<Result><Channel>MW14: C</Channel>", "<Unit>Custom</Unit>",
                    "<CustomUnit>Int</CustomUnit>", "<Value>0</Value></Result>", "<Error>1</Error>",
                    "<Text>Run time limit of 45 s reached: 2 variables not read</Text>", "", "",
                    "</Prtg>", ""}));
    EXPECT_EQ(site.plc.calls,
              (std::vector<std::string>{
                  "Create", "SetConnectionType(1)", "ConnectTo(192.0.2.10,0,2)", "GetConnected",
                  "GetPduLength", "GetPduLength", "GetPlcDateTime", "MBRead(10,2)", "MBRead(12,2)",
                  "MBRead(14,2)", "Disconnect", "Destroy(24301)"}));
    const std::string trace = site.trace_text();
    EXPECT_NE(trace.find("DMP 00 00  .. .. .. .. .. .. .. .. .. .. .. ..\r\n"
                         "12:34:56 SPS Run time limit of 45 s reached: 2 variables not read\r\n"
                         "12:34:56 SPS Ending Connection...\r\n"),
              std::string::npos)
        << trace;
}

TEST_F(RunTest, BudgetFromTheProfileSkipsRetryOrClockWhenLessThan3SecondsRemain) {
    // After 2.5 of the 5 s only 2.5 s remain, less than the 3 s a further call needs. Both halves
    // of this test rest on that number.
    const std::string profile = kBoilerProfile + "SPS-Timeout: 5\n";
    site.profile("Boiler.prf", profile);

    // The first attempt fails after 2.5 s: no pause, no retry, the failure as always.
    site.plc.results["ConnectTo"] = {kRefused};
    site.plc.error_texts[kRefused] = "TCP : Connection refused";
    slow_calls(site, 2500, 0);
    EXPECT_EQ(site.run(kMerkers),
              crlf({"", "<Prtg>", "<Error>1</Error>",
                    "<Text>Unit Connection: SPS TCP : Connection refused</Text>", "", "", "</Prtg>",
                    ""}));
    EXPECT_EQ(site.env.slept_ms, 0);
    EXPECT_EQ(std::count(site.plc.calls.begin(), site.plc.calls.end(), "ConnectTo(192.0.2.10,0,2)"),
              1);

    // A connect that takes 2.5 s leaves no time for the clock or any read.
    Installation slow;
    // A second installation, because the first one's simulated clock has already advanced.
    slow.profile("Boiler.prf", profile);
    slow_calls(slow, 2500, 0);
    EXPECT_EQ(slow.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"}),
              crlf({"", "<Prtg>", "<Error>1</Error>",
                    "<Text>Run time limit of 5 s reached: 2 variables not read</Text>", "", "",
                    "</Prtg>", ""}));
    // The clock query is skipped without an error of its own; only the unread variables are
    // reported.
    EXPECT_EQ(std::count(slow.plc.calls.begin(), slow.plc.calls.end(), "GetPlcDateTime"), 0);
    EXPECT_EQ(slow.trace_text().find("PDU Date/Time"), std::string::npos);
}

// The server's idle time and spacing: the one-shot run takes a valid value and prints what it
// prints without.
TEST_F(RunTest, ValidIdleTimeLeavesTheDocumentAsItIs) {
    // Reference document from the same installation before any of the lines is added.
    const std::string without = site.run(kMerkers);
    // Covers the lowest and highest valid value of both keys, where a check that is off by one
    // would show.
    for (const char* line : {"SPS-Idle...: 1", "SPS-Idle...: 60", "SPS-Idle...: 3600",
                             "SPS-Spacing: 0", "SPS-Spacing: 3600"}) {
        site.profile("Boiler.prf", kBoilerProfile + line + "\n");
        EXPECT_EQ(site.run(kMerkers), without) << line;
    }
}

TEST_F(RunTest, SpentBudgetWithNothingLeftToReadIsNoError) {
    site.profile("Boiler.prf", kBoilerProfile + "SPS-Timeout: 900\n");
    // The clock starts at 898 s with a limit of 900 s, the highest accepted. The range 30 to 40
    // selects neither boiler variable, so there is no unread variable to report and the usual
    // summary must appear.
    site.env.clock_ms = 898000;
    EXPECT_NE(site.run({"Boiler.prf", "Merkers,Strt=30,To=40"})
                  .find("<Text>(SPS) Boiler house: Values of Merkers,Strt=30,To=40</Text>"),
              std::string::npos);
}

// --- addresses a controller cannot have, and control characters ------------------------

TEST_F(RunTest, AddressesBeyondTheAreasAreReportedAfterEveryValidOne) {
    // If only the last six digits counted, 1000010 would become 10 and fall into the range 10 to
    // 25. In the wider range to 100000 it is still left out silently, while 70000 is selected and
    // then reported as invalid.
    site.profile("Boiler.prf",
                 lf({"IP-Addr....: 192.0.2.10", "SPS-Rack...: 0", "SPS-Slot...: 2",
                     "* MW1000010: Wrapped once", "* MW70000: Beyond", "* MW12: Good"}));
    const std::string narrow = site.run({"Boiler.prf", "Merkers,Strt=10,To=25"});
    EXPECT_EQ(narrow.find("Wrapped"), std::string::npos) << narrow;
    EXPECT_EQ(std::count(site.plc.calls.begin(), site.plc.calls.end(), "MBRead(12,2)"), 1);

    // The calls of both runs go into one list, so it is emptied before the reads of the second run
    // are counted.
    site.plc.calls.clear();
    EXPECT_EQ(
        site.run({"Boiler.prf", "Merkers,Strt=0,To=100000"}),
        crlf({"", "<Prtg>", "", "<Result><Channel>MW12: Good</Channel>", "<Unit>Custom</Unit>",
              "<CustomUnit>Int</CustomUnit>", "<Value>3</Value></Result>", "<Error>1</Error>",
              "<Text>Variable MW70000: Beyond: address invalid, not read</Text>", "", "", "</Prtg>",
              ""}));
    EXPECT_EQ(std::count_if(site.plc.calls.begin(), site.plc.calls.end(),
                            [](const std::string& call) { return call.rfind("MBRead", 0) == 0; }),
              1);
}

TEST(ControlCharacterTest, BecomeBlanksInTheDocumentAndTheTrace) {
    // The length of 10 carries the NUL inside the name. Together with the bell, the escape in the
    // description and the 0x01 in the unit, a control character appears in each free text.
    const std::string name = std::string("Tank\0level", 10) + "\x07" + "x";
    for (const char* kind : {"prtg", "statistic"}) {
        SCOPED_TRACE(kind);
        Installation site(kind);
        site.profile("Boiler.prf",
                     lf({"Description: Boiler\x1b house", "IP-Addr....: 192.0.2.10",
                         "SPS-Rack...: 0", "SPS-Slot...: 2", "* MW10: " + name + ";l\x01;Int"}));
        site.plc.areas['M'] = std::vector<uint8_t>(16, 0);
        const std::string out = site.run({"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"});
        if (std::string(kind) == "prtg") {
            // Each control character becomes exactly one blank, never nothing: the escape before "
            // house" gives two blanks, and the unit ends in one.
            EXPECT_EQ(out, crlf({"", "<Prtg>", "", "<Result><Channel>MW10: Tank level x</Channel>",
                                 "<Unit>Custom</Unit>", "<CustomUnit>l </CustomUnit>",
                                 "<Value>0</Value></Result>", "",
                                 "<Text>(SPS) Boiler  house: Values of "
                                 "Merkers,Strt=10,To=12</Text>",
                                 "", "</Prtg>", ""}));
        } else {
            // The blanks are made before the identifiers are built, so in those they turn into
            // underscores like ordinary blanks.
            EXPECT_EQ(out, crlf({"Message.MW10__Tank_level_x: MW10: Tank level x (l )",
                                 "Statistic.MW10__Tank_level_x: 0", "",
                                 "# (SPS) Boiler  house: Values of Merkers,Strt=10,To=12", ""}));
        }
        const std::string trace = site.trace_text();
        // The length of 4 makes the leading NUL one of the characters searched for; as a plain
        // literal the set would be empty.
        EXPECT_EQ(trace.find_first_of(std::string("\0\x01\x07\x1b", 4)), std::string::npos);
        // Equal counts mean that no CR or LF stands alone.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), '\r'),
                  std::count(trace.begin(), trace.end(), '\n'));
    }
}

}  // namespace
}  // namespace pelorin::testing
