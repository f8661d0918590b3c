// The built program's scan server as the end-to-end suites and the consumers start it: on a
// loopback port the kernel hands out, its standard output and error kept as its log.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process.hpp"
#include "test_files.hpp"

namespace support {

// A port of 127.0.0.1 that nothing holds right now. Another process may take it before the
// caller binds it: a start that ends early tries again with a fresh one.
int free_port();

// Whether something accepts connections on `port` of 127.0.0.1 right now.
bool accepts_connections(int port);

// Whether the process has ended, waited for or not: reading /proc leaves the zombie to Process.
bool has_ended(pid_t pid);

// `PROGRAM --dir DIR --serve 127.0.0.1:PORT EXTRA...`, up once it accepts connections (plain or
// TLS alike). SIGTERM when it goes.
class ServeProcess {
  public:
    ServeProcess(const std::string& program, const std::string& dir,
                 const std::vector<std::string>& extra = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    std::string log() const;
    // SIGTERM, then the exit status as waitpid gives it; called again, the same status.
    int terminate();
    int wait() { return process_->wait(); }

  private:
    TempDir log_dir_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

}  // namespace support
