// The PLC simulator (sim/plc_sim.js, a Snap7 server) as a child process of a test or benchmark.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process.hpp"

namespace support {

// A block of 127.0.0.x addresses, port 102, that one test binary may listen on. The first free
// one is taken, so several processes of the same binary can run at once.
struct AddressRange {
    int first;  // last byte of the first address
    int count;
};

// A running simulator. Starting throws std::runtime_error, with what went wrong and how to
// mend it, when node-snap7 is not installed, node is missing, or the server does not come up.
class PeerProcess {
  public:
    // `area_args` are the simulator's options for its areas (--merkers, --db, --config, ...).
    // `script` names another simulator script; node-snap7 is looked up beside it, then in sim/.
    PeerProcess(AddressRange range, const std::vector<std::string>& area_args,
                std::chrono::milliseconds ready_timeout = std::chrono::seconds(20),
                const std::string& script = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    // Closes the server's standard input and waits for it to end; SIGTERM, then SIGKILL, when it
    // does not. Returns the exit status as waitpid gives it. Called again, returns the same.
    int stop();

    // Sends the simulator a command line (such as "cpu-status stop"); true once it answers
    // with the same line, within 5 s.
    bool command(const std::string& line);

  private:
    bool try_start(const std::string& address, const std::vector<std::string>& area_args,
                   const std::string& script, support::Clock::time_point deadline);

    std::unique_ptr<support::Process> process_;
    int status_ = 0;
    std::string address_;
};

// The exit status of the simulator and of run_proxy when their address and port are taken.
constexpr int kExitAddressInUse = 3;

// run_proxy (tests/support/run_proxy.cpp) in front of `upstream` (ADDRESS:PORT).
struct ProxySettings {
    std::string binary;
    std::string listen;  // the address it listens on
    int port = 0;        // 0: a free port of it
    std::string upstream;
    double delay_ms = 0;  // how long it holds each chunk a client sends
    bool report = false;  // a line for each connection as it closes
};

// Starts run_proxy with its standard input and output piped and waits for it to serve. Gives
// the process and, in `endpoint`, the ADDRESS:PORT it listens on; nothing when the port is
// taken. Throws when it does not start otherwise.
std::unique_ptr<support::Process> start_proxy(const ProxySettings& settings, std::string& endpoint);

// The simulator's CONTENT text (--merkers, --db ...) for the given bytes.
std::string hex_content(const std::vector<std::uint8_t>& bytes);

// canned_peer (tests/support/canned_peer.cpp) answering as `answers` says ("s7" or "bare SIZE"
// as its arguments); gives the process and, in `endpoint`, the ADDRESS:PORT it listens on.
// Throws when it does not start.
std::unique_ptr<Process> start_canned_peer(const std::vector<std::string>& answers,
                                           std::string& endpoint);

// The directory of the simulator and its node_modules.
std::string sim_directory();

// The directory of the test peer's helper scripts (tests/peer).
std::string peer_directory();

// Throws with the install command when node-snap7 is not installed beside the simulator.
void require_peer_installed();

// Runs `node SCRIPT ARGS...` from the peer directory and returns its standard output; throws when
// it cannot start, exits with a non-zero status, or runs past `timeout` (then it is killed).
std::string run_node_script(const std::string& script, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout);

}  // namespace support
