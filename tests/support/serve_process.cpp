// The scan server's process for the suites.
#include "serve_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace support {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

}  // namespace

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const auto paren = text.rfind(')');
    return paren == std::string::npos || text.compare(paren + 1, 2, " Z") == 0 ||
           text.compare(paren + 1, 2, " X") == 0;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("no socket for a free port");
    }
    sockaddr_in local = loopback(0);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(local.sin_port);
}

ServeProcess::ServeProcess(const std::string& program, const std::string& dir,
                           const std::vector<std::string>& extra) {
    for (int tries = 0; tries < 5; ++tries) {
        port_ = free_port();
        Command command;
        command.argv = {"/bin/sh", "-c",      "exec \"$0\" \"$@\" >\"$LOG\" 2>&1", program, "--dir",
                        dir,       "--serve", "127.0.0.1:" + std::to_string(port_)};
        command.argv.insert(command.argv.end(), extra.begin(), extra.end());
        command.env = {"LOG=" + log_dir_.path() + "/server.log"};
        process_ = std::make_unique<Process>(command);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && !has_ended(process_->pid())) {
            if (accepts_connections(port_)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        process_.reset();  // ended: the port was taken meanwhile, another one
    }
    throw std::runtime_error("the server did not come up: " + log());
}

ServeProcess::~ServeProcess() {
    if (process_ && process_->pid() > 0) {
        ::kill(process_->pid(), SIGTERM);
    }
}

std::string ServeProcess::log() const {
    return read_file(log_dir_.path() + "/server.log");
}

int ServeProcess::terminate() {
    if (process_->pid() > 0) {
        ::kill(process_->pid(), SIGTERM);
    }
    return process_->wait();
}

}  // namespace support
