// Starts the PLC simulator and helper scripts as child processes on free loopback addresses.
#include "peer_process.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace support {

// Starts helper programs with piped standard input and output, waits for the line that says they
// are ready, and hands back the running process with its address. When the proxy or the simulator
// ends early, its exit status decides: kExitAddressInUse means another address or port may do, and
// other endings throw. PeerProcess walks its address range this way and keeps the child it
// started, so command and stop act on that one child. run_node_script differs: it runs a script to
// its end and returns its output.
std::unique_ptr<Process> start_proxy(const ProxySettings& settings, std::string& endpoint) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%g", settings.delay_ms);
    Command command;
    command.argv = {settings.binary, "--listen", settings.listen, "--upstream", settings.upstream,
                    "--delay-ms",    delay};
    // run_proxy rejects --port 0, so a free port is asked for by leaving the option out.
    if (settings.port != 0) {
        command.argv.insert(command.argv.end(), {"--port", std::to_string(settings.port)});
    }
    if (settings.report) {
        command.argv.push_back("--report");
    }
    // Closing this pipe is how stop() asks the proxy to end; the output pipe carries the ready
    // line.
    command.pipe_stdin = true;
    command.pipe_stdout = true;
    auto proxy = std::make_unique<Process>(command);
    std::string line;
    if (proxy->wait_ready(Clock::now() + std::chrono::seconds(10), line) ==
        Process::Ready::kReady) {
        endpoint = line.substr(6);  // after "ready "
        return proxy;
    }
    // Stopping comes first because only a reaped child has a status to judge. When the port is
    // taken, endpoint is left as it was.
    const int status = proxy->stop();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitAddressInUse) {
        return nullptr;
    }
    throw std::runtime_error("run_proxy on " + settings.listen + " " + describe_status(status) +
                             " before it was ready");
}

// Two lower-case digits per byte, high half first: {0x0a, 0xff} gives "hex:0aff", and no bytes
// give "hex:".
std::string hex_content(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "hex:";
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

std::unique_ptr<Process> start_canned_peer(const std::vector<std::string>& answers,
                                           std::string& endpoint) {
    Command command;
    command.argv = {PELORIN_CANNED_PEER};
    command.argv.insert(command.argv.end(), answers.begin(), answers.end());
    command.pipe_stdin = true;
    command.pipe_stdout = true;
    auto peer = std::make_unique<Process>(command);
    std::string line;
    // There is no null result here: an early end and a timeout both throw, and stop() reaps the
    // child while the message is built.
    if (peer->wait_ready(Clock::now() + std::chrono::seconds(10), line) != Process::Ready::kReady)
        throw std::runtime_error("canned_peer " + describe_status(peer->stop()) +
                                 " before it was ready");
    endpoint = line.substr(6);  // after "ready "
    return peer;
}

std::string sim_directory() {
    return PELORIN_SIM_DIR;
}

std::string peer_directory() {
    return PELORIN_PEER_DIR;
}

void require_peer_installed() {
    // The built addon, not just the package: npm may have skipped its build.
    const std::string addon =
        sim_directory() + "/node_modules/node-snap7/build/Release/node_snap7.node";
    struct stat st {};
    if (stat(addon.c_str(), &st) != 0) {
        throw std::runtime_error(
            "the PLC simulator is not installed (" + addon +
            " is missing): run scripts/install-sim.sh as root, which builds node-snap7 in " +
            sim_directory());
    }
}

PeerProcess::PeerProcess(AddressRange range, const std::vector<std::string>& area_args,
                         std::chrono::milliseconds ready_timeout, const std::string& script) {
    require_peer_installed();
    // One deadline covers the whole range, so time spent on taken addresses is lost to the later
    // ones.
    const auto deadline = Clock::now() + ready_timeout;
    for (int i = 0; i < range.count; ++i) {
        const std::string address = "127.0.0." + std::to_string(range.first + i);
        if (try_start(address, area_args, script, deadline)) {
            address_ = address;
            return;
        }
    }
    throw std::runtime_error("port 102 is taken on every address from 127.0.0." +
                             std::to_string(range.first) + " to 127.0.0." +
                             std::to_string(range.first + range.count - 1));
}

bool PeerProcess::try_start(const std::string& address, const std::vector<std::string>& area_args,
                            const std::string& script, Clock::time_point deadline) {
    Command command;
    command.argv = {"node", script.empty() ? sim_directory() + "/plc_sim.js" : script, "--address",
                    address};
    command.argv.insert(command.argv.end(), area_args.begin(), area_args.end());
    if (!script.empty()) {
        // A relative script is resolved against the current directory: "peers/a.js" run from /w
        // gives /w/peers/node_modules, listed ahead of the simulator's own modules.
        const auto beside = std::filesystem::absolute(script).parent_path() / "node_modules";
        command.env = {"NODE_PATH=" + beside.string() + ":" + sim_directory() + "/node_modules"};
    }
    // Its standard error stays ours, so whatever node says lands in the test's output.
    command.pipe_stdin = true;
    command.pipe_stdout = true;
    process_ = std::make_unique<Process>(command);

    std::string line;
    const Process::Ready ready = process_->wait_ready(deadline, line);
    if (ready == Process::Ready::kReady)
        return true;
    // The status has to be taken before the reset drops the process. With process_ null, command()
    // gives false and pid() gives -1.
    const int status = stop();
    process_.reset();
    // Tested before the exit status, since a child stopped after a timeout reports how it took the
    // stop, not why it was silent.
    if (ready == Process::Ready::kTimedOut) {
        throw std::runtime_error("the PLC simulator on " + address +
                                 " sent no \"ready\" line in time; it " + describe_status(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitAddressInUse)
        return false;
    throw std::runtime_error("the PLC simulator on " + address + " " + describe_status(status) +
                             " before it was ready (its messages are above)");
}

bool PeerProcess::command(const std::string& line) {
    if (!process_ || !process_->write_line(line)) {
        return false;
    }
    // Five seconds for the whole exchange, not for each line; other lines that arrive before the
    // echo are read and dropped.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    std::string answer;
    while (process_->read_line(deadline, answer) == Process::Ready::kReady) {
        if (answer == line) {
            return true;
        }
    }
    return false;
}

// process_ is kept after the stop, so a second call gets the status that Process stored. Without a
// process the last status_ stands, 0 at first.
int PeerProcess::stop() {
    if (process_)
        status_ = process_->stop();
    return status_;
}

PeerProcess::~PeerProcess() {
    stop();
}

std::string run_node_script(const std::string& script, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) {
    Command command;
    command.argv = {"node", peer_directory() + "/" + script};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    // A timeout or a missing node throws inside run, which leaves only the exit status to check
    // here.
    const RunResult result = run(command, timeout);
    if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
        throw std::runtime_error(script + " " + describe_status(result.status) + ":\n" +
                                 result.err);
    }
    return result.out;
}

}  // namespace support
