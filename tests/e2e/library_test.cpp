// The program takes the S7 library that lies beside it, whichever that is:
// copied beside the scripted library it runs on that one, and alone it says
// which file it misses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace pelorin::e2e {
namespace {

namespace fs = std::filesystem;

// A directory holding a copy of the program and, when given, a library under its file name.
class ProgramCopy {
  public:
    explicit ProgramCopy(const std::string& library) {
        const fs::path dir = root_.path();
        fs::copy_file(program_path(), dir / "pelorin");
        if (!library.empty()) {
            fs::copy_file(library, dir / fs::path(library_path()).filename());
        }
    }
    std::string program() const { return root_.path() + "/pelorin"; }
    std::string library() const {
        return root_.path() + "/" + fs::path(library_path()).filename().string();
    }

  private:
    TempDir root_;
};

// A library built without the operating-state query, as older builds come: the state channel
// gives way to its entry, and the variables are read all the same.
TEST(LibraryTest, WithoutTheStateQueryTheVariablesAreStillRead) {
    ProgramCopy copy(PELORIN_E2E_NO_STATUS_LIBRARY);
    Simulator plc(R"({"merkers": {"size": 16, "values": [{"at": 10, "int": 1200}]}})");
    Installation site("context");
    site.profile("Boiler.prf",
                 {"Description: Boiler house", "IP-Addr....: " + plc.address(), "SPS-Rack...: 0",
                  "SPS-Slot...: 2", "SPS-State..: yes", "* MW10: Tank level;l;Int"});
    const RunResult run =
        run_program(copy.program(), {"Boiler.prf", "Merkers,Strt=10,To=12"}, site.dir());
    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf({"# Error: CPU state: not offered by the library",
                             "ConText.MW10__Tank_level 1200, <MW10: Tank level (l)>", ""}));
}

TEST(LibraryTest, RunsOnTheLibraryBesideIt) {
    ProgramCopy copy(PELORIN_E2E_SCRIPTED_LIBRARY);
    // Our library would connect here and wait in vain; the scripted one never connects.
    SilentListener controller;
    Installation site;
    site.profile("Boiler.prf", {"Description: Boiler house", "IP-Addr....: " + controller.address(),
                                "SPS-Rack...: 0", "SPS-Slot...: 2", "* MW10: Tank level;l;Int",
                                "* MB12: Mode;;Bcd"});
    TempDir script_dir;
    const std::string script = script_dir.write("plc.txt", "M 10 04D2 42\n");

    const RunResult run =
        run_program(copy.program(), {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"},
                    site.dir(), {"PELORIN_SCRIPTED_PLC=" + script});

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf({"", "<Prtg>", "", "<Result><Channel>MW10: Tank level</Channel>",
                             "<Unit>Custom</Unit>", "<CustomUnit>l</CustomUnit>",
                             "<Value>1234</Value></Result>", "",
                             "<Result><Channel>MB12: Mode</Channel>", "<Value>42</Value></Result>",
                             "", "<Text>(SPS) Boiler house: Values of Merkers,Strt=10,To=12</Text>",
                             "", "</Prtg>", ""}));
    EXPECT_EQ(controller.connections(), 0);
    // The scripted library's PDU length and clock, where a controller would give its own.
    EXPECT_EQ(mask_trace(site.trace()),
              crlf({"hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22",
                    "hh:mm:ss KWT Params: Boiler.prf Merkers,Strt=10,To=12 Profiler.Prf",
                    "hh:mm:ss KWT IP=" + controller.address() + ",SPS=",
                    "hh:mm:ss SPS Starting Connection...", "hh:mm:ss SPS Connection-Type: PG",
                    "hh:mm:ss SPS Connected: " + controller.address() + " Rack=0, Slot=2",
                    "hh:mm:ss PDU Requested = 480", "hh:mm:ss PDU Negotiated = 240",
                    "hh:mm:ss PDU Date/Time: DD.MM.YY hh:mm",
                    "hh:mm:ss Get MW: Start=10, Items=2, Size=2",
                    "hh:mm:ss DMP 04 D2  .. .. .. .. .. .. .. .. .. .. .. ..",
                    "hh:mm:ss Get MB: Start=12, Items=1, Size=1",
                    "hh:mm:ss DMP 42  .. .. .. .. .. .. .. .. .. .. .. .. ..",
                    "hh:mm:ss SPS Ending Connection..."}));
    EXPECT_NE(site.trace().find(" PDU Date/Time: 31.12.21 23:59\r\n"), std::string::npos);
}

// The scripted library lacks Cli_ReadMultiVars, as older builds do: a batch profile is read
// singly, with the same document, and the trace says so once.
TEST(LibraryTest, WithoutTheMultiItemReadABatchProfileReadsSingly) {
    ProgramCopy copy(PELORIN_E2E_SCRIPTED_LIBRARY);
    SilentListener controller;
    TempDir script_dir;
    const std::string script = script_dir.write("plc.txt", "M 10 04D2 42\n");
    std::vector<std::string> lines = {"Description: Boiler house",
                                      "IP-Addr....: " + controller.address(),
                                      "SPS-Rack...: 0",
                                      "SPS-Slot...: 2",
                                      "* MW10: Tank level;l;Int",
                                      "* MB12: Mode"};
    const std::vector<std::string> args = {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"};
    Installation single;
    single.profile("Boiler.prf", lines);
    const RunResult single_run =
        run_program(copy.program(), args, single.dir(), {"PELORIN_SCRIPTED_PLC=" + script});
    lines.push_back("SPS-Reads..: batch");
    Installation batch;
    batch.profile("Boiler.prf", lines);
    const RunResult batch_run =
        run_program(copy.program(), args, batch.dir(), {"PELORIN_SCRIPTED_PLC=" + script});

    EXPECT_TRUE(ended_cleanly(batch_run)) << batch_run.err;
    EXPECT_EQ(batch_run.out, single_run.out);
    const std::string starting = "hh:mm:ss SPS Starting Connection...\r\n";
    const std::string line =
        "hh:mm:ss SPS Reads: batch not offered by the library, single reads\r\n";
    std::string trace = mask_trace(batch.trace());
    const std::size_t at = trace.find(starting + line);
    ASSERT_NE(at, std::string::npos) << trace;
    trace.erase(at + starting.size(), line.size());
    EXPECT_EQ(trace, mask_trace(single.trace()));
}

TEST(LibraryTest, AloneItNamesTheLibraryItMisses) {
    ProgramCopy copy("");
    Installation site;
    site.profile("Boiler.prf", {"Description: Boiler house", "IP-Addr....: 127.0.0.199",
                                "SPS-Rack...: 0", "SPS-Slot...: 2", "* MW10: Tank level;l;Int"});

    const RunResult run = run_program(
        copy.program(), {"Boiler.prf", "Merkers,Strt=10,To=12", "Profiler.Prf"}, site.dir());

    EXPECT_TRUE(ended_cleanly(run)) << run.err;
    EXPECT_EQ(run.out, crlf({"<Prtg>", "", "<Error>1</Error>",
                             "<Text>Error 1009: Library " + copy.library() + " missing...</Text>",
                             "", "</Prtg>"}));
    EXPECT_FALSE(fs::exists(site.dir() + "/Profiler.Trc"));
}

// The scan server is a module beside the program: a one-shot run loads none of its libraries,
// and without the module only --serve fails, and says why.
TEST(LibraryTest, TheServerAloneNeedsItsModule) {
    const TempDir dir;
    const RunResult loaded =
        run_program(program_path(), {"--version"}, dir.path(), {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_NE(loaded.out.find("libc.so"), std::string::npos) << loaded.out;
    for (const char* library :
         {"libssl", "libcrypto", "libyaml-cpp", "libcpp-httplib", "libcrypt"}) {
        EXPECT_EQ(loaded.out.find(library), std::string::npos) << library << " in\n" << loaded.out;
    }

    ProgramCopy copy(library_path());
    const Installation site;
    const RunResult serve = run_program(copy.program(), {"--serve", "127.0.0.1:0"}, site.dir());
    EXPECT_TRUE(WIFEXITED(serve.status) && WEXITSTATUS(serve.status) == 2) << serve.err;
    EXPECT_NE(serve.err.find("pelorin: the scan server cannot be loaded: "), std::string::npos)
        << serve.err;
    EXPECT_NE(serve.err.find("pelorin-serve.so"), std::string::npos) << serve.err;
}

}  // namespace
}  // namespace pelorin::e2e
