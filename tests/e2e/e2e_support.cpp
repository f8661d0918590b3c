// The end-to-end tests' installations, simulator and listeners (processes: tests/support).
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pelorin::e2e {

namespace {}  // namespace

std::string program_path() {
    return PELORIN_E2E_PROGRAM;
}
std::string library_path() {
    return PELORIN_E2E_LIBRARY;
}

Installation::Installation(const std::string& kind) {
    root_.write("Pelorin.Kind", kind + "\n");
}

void Installation::profile(const std::string& name, const std::vector<std::string>& lines) const {
    profile_text(name, lf(lines));
}

void Installation::profile_text(const std::string& name, const std::string& text) const {
    root_.write(name, text);
}

std::string Installation::trace() const {
    return read_file(dir() + "/Profiler.Trc");
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const std::vector<std::string>& extra_env,
                      std::chrono::milliseconds timeout) {
    support::Command command;
    command.argv = {program};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.directory = directory;
    command.env = extra_env;
    return support::run(command, timeout);
}

RunResult run_pelorin(const Installation& site, const std::vector<std::string>& args) {
    return run_program(program_path(), args, site.dir());
}

namespace {

RequestCounts operator-(const RequestCounts& after, const RequestCounts& before) {
    return {after.requests - before.requests, after.reads - before.reads,
            after.items - before.items};
}

// The sum of the numbers after "Items=" on the lines of `trace` that hold `marker`.
long items_on(const std::string& trace, const std::string& marker) {
    long sum = 0;
    for (std::size_t at = trace.find(marker); at != std::string::npos;
         at = trace.find(marker, at + 1)) {
        const std::size_t items = trace.find("Items=", at);
        if (items != std::string::npos) {
            sum += std::stol(trace.substr(items + 6));
        }
    }
    return sum;
}

}  // namespace

RunResult run_pelorin_in_both_modes(Simulator& plc, const Installation& site,
                                    const std::vector<std::string>& args, RequestCounts* single,
                                    RequestCounts* batch) {
    const std::string profile = read_file(site.dir() + "/" + args.at(0));
    const bool traced = args.size() >= 3;
    // The batched run first, so that the single run leaves its files for the caller.
    const bool ended = profile.empty() || profile.back() == '\n';
    site.profile_text(args[0], profile + (ended ? "" : "\n") + "SPS-Reads..: batch\n");
    const RequestCounts before = plc.sent();
    const RunResult batch_run = run_pelorin(site, args);
    const RequestCounts between = plc.sent();
    const std::string batch_trace = traced ? mask_trace(site.trace()) : std::string();
    site.profile_text(args[0], profile);
    const RunResult single_run = run_pelorin(site, args);
    const RequestCounts batch_sent = between - before;
    const RequestCounts single_sent = plc.sent() - between;

    EXPECT_EQ(batch_run.out, single_run.out) << "batched reads";
    EXPECT_EQ(batch_run.err, single_run.err) << "batched reads";
    EXPECT_EQ(batch_sent.requests - batch_sent.reads, single_sent.requests - single_sent.reads)
        << "the same connect and clock requests in both modes";
    EXPECT_EQ(single_sent.items, single_sent.reads) << "one item per single read";
    if (traced) {
        const std::string single_trace = mask_trace(site.trace());
        EXPECT_EQ(without_batch_lines(batch_trace), single_trace) << "batched reads";
        const auto batch_lines = static_cast<long>(count_of(batch_trace, " Get Batch: "));
        EXPECT_GE(batch_lines, 1) << batch_trace;
        EXPECT_EQ(single_sent.reads, static_cast<long>(count_of(single_trace, " Get ")))
            << single_trace;
        // Beside its batched requests, the batched run reads single items only, one per request.
        EXPECT_EQ(batch_sent.reads - batch_lines,
                  batch_sent.items - items_on(batch_trace, " Get Batch: "))
            << batch_trace;
        EXPECT_GE(batch_sent.reads, batch_lines) << batch_trace;
    }
    if (single != nullptr) {
        *single = single_sent;
    }
    if (batch != nullptr) {
        *batch = batch_sent;
    }
    return single_run;
}

std::vector<std::string> five_merker_profile(const std::string& address,
                                             const std::vector<std::string>& extra) {
    std::vector<std::string> lines = {"Description: Boiler house",
                                      "IP-Addr....: " + address,
                                      "SPS-Rack...: 0",
                                      "SPS-Slot...: 2",
                                      "* MW10: A",
                                      "* MW12: B",
                                      "* MW14: C",
                                      "* MW16: D",
                                      "* MW18: E"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

int exit_code(const RunResult& run) {
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

bool ended_cleanly(const RunResult& run) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && run.err.empty();
}

Simulator::Simulator(const std::string& json) : config_(dir_.write("plc.json", json)) {
    const std::string& config = config_;
    // The simulator takes the other port of an address first, so the address is this
    // process's; should port 102 be taken all the same, the next address is tried.
    std::vector<std::unique_ptr<support::PeerProcess>> passed_over;
    for (int tries = 0; tries < kSimAddresses.count; ++tries) {
        process_ = std::make_unique<support::PeerProcess>(
            kSimAddresses, std::vector<std::string>{"--config", config, "--port", "1102"});
        std::string endpoint;
        proxy_ = support::start_proxy(
            {PELORIN_E2E_PROXY, address(), 102, address() + ":1102", 0, false}, endpoint);
        if (proxy_) {
            return;
        }
        passed_over.push_back(std::move(process_));
    }
    throw std::runtime_error("port 102 is taken on every address of the simulator");
}

Simulator::~Simulator() = default;

void Simulator::stop_server() {
    process_->stop();
}

void Simulator::start_server() {
    const std::string address = process_->address();
    const int last = std::stoi(address.substr(address.rfind('.') + 1));
    // Another test's simulator, passing over this address while it was free, may hold its port
    // for a moment.
    const auto deadline = support::Clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            process_ = std::make_unique<support::PeerProcess>(
                support::AddressRange{last, 1},
                std::vector<std::string>{"--config", config_, "--port", "1102"});
            return;
        } catch (const std::runtime_error&) {
            if (support::Clock::now() > deadline) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

void Simulator::set_cpu_status(const std::string& state) {
    if (!process_->command("cpu-status " + state)) {
        throw std::runtime_error("the simulator did not take cpu-status " + state);
    }
}

RequestCounts Simulator::sent() {
    std::string line;
    RequestCounts counts;
    if (!proxy_->write_line("totals") ||
        proxy_->read_line(support::Clock::now() + std::chrono::seconds(5), line) !=
            support::Process::Ready::kReady ||
        std::sscanf(line.c_str(), "totals requests=%ld reads=%ld items=%ld connections=%ld",
                    &counts.requests, &counts.reads, &counts.items, &counts.connections) != 4) {
        throw std::runtime_error("run_proxy gave no count: " + line);
    }
    return counts;
}

std::string mask_trace(const std::string& trace) {
    static const std::regex time_of_day(R"(^\d\d:\d\d:\d\d )", std::regex::multiline);
    static const std::regex clock(R"(^(hh:mm:ss PDU Date/Time: )\d\d\.\d\d\.\d\d \d\d:\d\d\r$)",
                                  std::regex::multiline);
    const std::string masked = std::regex_replace(trace, time_of_day, "hh:mm:ss ");
    return std::regex_replace(masked, clock, "$1DD.MM.YY hh:mm\r");
}

}  // namespace pelorin::e2e
