// What the end-to-end tests share: a built program started as a monitor
// starts it, installation directories, the PLC simulator with data of the
// test's own, and listeners that refuse or stay silent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "peer_process.hpp"
#include "process.hpp"
#include "scripted_server.hpp"
#include "test_files.hpp"

namespace pelorin::e2e {

// The simulator addresses of this suite (127.0.0.150-199); other tests use 100-149.
constexpr support::AddressRange kSimAddresses{150, 50};

// The built program and library, and the variants this suite builds.
std::string program_path();
std::string library_path();

using support::at_address;
using support::count_of;
using support::crlf;
using support::example_document;
using support::fixture_lines;
using support::lf;
using support::read_file;
using support::RunResult;
using support::TempDir;
using support::without_batch_lines;

// An installation directory: Pelorin.Kind saying `kind`, and the profiles written into it.
class Installation {
  public:
    explicit Installation(const std::string& kind = "prtg");

    const std::string& dir() const { return root_.path(); }
    void profile(const std::string& name, const std::vector<std::string>& lines) const;
    void profile_text(const std::string& name, const std::string& text) const;
    std::string trace() const;

  private:
    TempDir root_;
};

// Runs `program ARGS...` in `directory` with standard input empty, as a monitor does, and
// collects both outputs. `extra_env` entries (NAME=value) are added to the environment.
// Throws when it does not end within `timeout`; it is killed then.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const std::vector<std::string>& extra_env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The built pelorin in the installation directory.
RunResult run_pelorin(const Installation& site, const std::vector<std::string>& args);

// What a controller was sent, as the simulator's proxy counts it: RFC 1006 packets (ISO
// connect, S7 setup, clock, reads), the S7 read jobs among them, and the items of those jobs;
// and the connections it took.
struct RequestCounts {
    long requests = 0;
    long reads = 0;
    long items = 0;
    long connections = 0;
};

class Simulator;

// Runs `args` as run_pelorin does, then again with the profile (args[0]) asking for batched
// reads, and expects the same standard output and, when the run traces, the same trace log
// but for the "Get Batch" lines, of which the batched run has at least one. The requests `plc`
// was sent must agree: the same apart from the reads, one item per single read, and with a
// trace, a single read for each "Get" line and one batched read for each "Get Batch" line
// beside the variables read again singly. The profile is put back as it was. Gives the single
// run, and in `single` and `batch` what each sent.
RunResult run_pelorin_in_both_modes(Simulator& plc, const Installation& site,
                                    const std::vector<std::string>& args,
                                    RequestCounts* single = nullptr,
                                    RequestCounts* batch = nullptr);

// A profile for the controller at `address`, rack 0, slot 2, with the merker words MW10 to MW18
// (A to E) and the `extra` lines after them.
std::vector<std::string> five_merker_profile(const std::string& address,
                                             const std::vector<std::string>& extra);

// The run's exit code; -1 when a signal ended it.
int exit_code(const RunResult& run);

// True for a run that ended with exit code 0 and wrote nothing on standard error.
bool ended_cleanly(const RunResult& run);

// The PLC simulator serving the areas of a JSON text in the simulator's file format (without
// "address": it listens on a free address of this suite), behind run_proxy, which passes every
// request on at once and counts them.
class Simulator {
  public:
    explicit Simulator(const std::string& json);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& address() const { return process_->address(); }
    // What every client has sent it so far; a client that has ended has been counted whole.
    RequestCounts sent();
    // The operating state the server reports from now on: "run" or "stop".
    void set_cpu_status(const std::string& state);
    // The controller goes away behind its proxy, as one that is switched off: every connection
    // to it fails until it is started again, at the same address and with the same contents.
    void stop_server();
    void start_server();

  private:
    TempDir dir_;
    std::string config_;
    std::unique_ptr<support::PeerProcess> process_;
    std::unique_ptr<support::Process> proxy_;
};

// A trace log with the parts that change from run to run masked: the leading time of every
// line becomes "hh:mm:ss", and the controller clock of the "PDU Date/Time: " line becomes
// "DD.MM.YY hh:mm". Parts not of that form stay as they are, so a comparison shows them.
std::string mask_trace(const std::string& trace);

using support::RefusingPort;
using support::SilentListener;

}  // namespace pelorin::e2e
