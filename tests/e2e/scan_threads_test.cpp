// Two scans at once in one process, on two threads with a client each, through the built
// library against the simulator: each gives the document of a one-shot run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/invocation.h"
#include "app/run.h"
#include "app/start.h"
#include "e2e_support.h"
#include "output/flavours.h"
#include "platform/system.h"

namespace pelorin::e2e {
namespace {

// The real environment, with the installation as its start directory, the built library
// beside the program, and standard output kept in memory.
class ScanEnvironment final : public SystemEnvironment {
  public:
    explicit ScanEnvironment(std::string start_dir)
        : SystemEnvironment("/nonexistent/Prtg_Path.Txt"), start_dir_(std::move(start_dir)) {}

    std::string current_directory() override { return start_dir_; }
    std::string program_directory() override {
        const std::string library = library_path();
        return library.substr(0, library.rfind('/'));
    }
    void write_output(std::string_view bytes) override { out.append(bytes); }

    std::string out;

  private:
    std::string start_dir_;
};

const char* const kAreas = R"({
  "merkers": {"size": 64, "values": [{"at": 10, "int": 1200}, {"at": 12, "int": 3},
                                     {"at": 20, "real": 72.5}]},
  "dbs": {"5": {"size": 16, "values": [{"at": 10, "word": 250}]}}})";

TEST(ScanThreads, TwoScansAtOnceGiveTheOneShotDocuments) {
    Simulator plc(kAreas);
    Installation site;
    site.profile("Boiler.prf",
                 {"Description: Boiler house", "IP-Addr....: " + plc.address(), "SPS-Rack...: 0",
                  "SPS-Slot...: 2", "* MW10: Tank level;l;Int", "* MW12: Pump state;;Int",
                  "* MD20: Temperature;C;Real", "* DB5.DBW10: Flow;m3/h;Int"});
    const std::vector<std::vector<std::string>> requests = {{"Boiler.prf", "Merkers,Strt=0,To=30"},
                                                            {"Boiler.prf", "DBase=5,Strt=0,To=20"}};
    std::vector<std::string> one_shot;
    for (const auto& request : requests) {
        const RunResult run = run_pelorin(site, request);
        ASSERT_TRUE(ended_cleanly(run)) << run.err;
        one_shot.push_back(run.out);
    }
    ASSERT_NE(one_shot[0].find("<Value>1200</Value>"), std::string::npos) << one_shot[0];
    ASSERT_NE(one_shot[1].find("<Value>250</Value>"), std::string::npos) << one_shot[1];

    // Each thread scans its request over and over, so that the two overlap many times.
    constexpr int kScans = 50;
    std::vector<std::string> failures(requests.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < requests.size(); ++t) {
        threads.emplace_back([&, t] {
            ScanEnvironment env(site.dir());
            pelorin::Setup setup;
            StartError err;
            Invocation invocation;
            invocation.rest = requests[t];
            if (!start(env, invocation, Command::kRun, &setup, &err)) {
                failures[t] = err.message;
                return;
            }
            for (int i = 0; i < kScans && failures[t].empty(); ++i) {
                env.out.clear();
                const auto writer =
                    flavour_of(setup.installation.install_kind)
                        .make_writer({env, setup.profile_name, setup.request_argument});
                TraceLog trace(env);
                run_scan(env, setup, *writer, trace);
                if (env.out != one_shot[t]) {
                    failures[t] = "scan " + std::to_string(i) + " gave:\n" + env.out;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
}

}  // namespace
}  // namespace pelorin::e2e
