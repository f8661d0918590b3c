// Whole runs of pelorin against the simulator, timed as a monitor starts them, beside their
// bound: one mode's turns and its table. What is measured and the targets: run_bench.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// How much one mode measures. Everything is spread evenly over the turns, and each turn takes a
// little of every kind, so that a neighbour's load on the shared machine falls on the bound and
// the runs alike.
struct Plan {
    int turns;
    int empty_runs;
    std::map<int, int> runs;  // variables -> timed runs of pelorin
    int connects;
    int clocks;
    int reads;
    int memory_runs;  // per size, untimed; the first also warms the page cache
};

// One mode: where the controller is and how the runs are judged.
struct Mode {
    std::string name;       // "loopback" or "proxy"
    const char* placement;  // where the peer runs
    std::string address;    // the controller, as the profiles name it
    Plan plan;
    double limit;      // run / bound, at most
    long max_rss_kib;  // peak memory of a run, below
    bool with_client;  // run_client beside every run
    double scale;      // more or fewer of everything
};

// The programs the runs start, and the benchmark's scratch files.
struct Paths {
    std::filesystem::path pelorin;
    std::filesystem::path client;
    std::filesystem::path empty;
    std::filesystem::path launch;
    std::filesystem::path proxy;
    std::filesystem::path install;  // the installation directory
    std::filesystem::path output;
    std::filesystem::path rss;
};

// The directory of the running benchmark, where the programs it starts lie.
std::filesystem::path own_directory();

// Creates or empties the file and writes the text into it.
void write_file(const std::filesystem::path& path, const std::string& text);

// A new directory below the system's temporary one, named `prefix` and a unique tail.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The programs beside run_bench (pelorin from `pelorin` when not empty) and a fresh temporary
// installation directory below `temp`.
Paths prepare(const std::filesystem::path& bin, const std::string& pelorin,
              const std::filesystem::path& temp);

// The one-minute load average: the machine is shared, and a busy neighbour shows in every figure.
std::string load_average();

// Microseconds from the spawn of `program` to the end of the wait, run as a monitor runs it: in
// `directory`, its output into `output`. Throws unless it exits with 0.
double run_timed(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& directory, const std::filesystem::path& output);

// Throws unless `output` is a full scan of `variables` channels of the profiles named Bench, with
// no error: a run that leaves out a channel measures something else.
void verify_document(const std::filesystem::path& output, int variables);

// Runs the mode's turns and prints its table; true when every target is met.
bool run_mode(const Mode& mode, const Paths& paths);

}  // namespace bench
