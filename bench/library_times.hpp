// The library's calls one at a time, each timed in this process: what both benchmarks take of
// Quabrel itself (connect, clock read, a read of merker bytes).
#pragma once

#include <cstdint>
#include <string>

#include "bench_stats.hpp"
#include "bench_support.hpp"
#include "quabrel.h"

namespace bench {

// One client handle; every call returns its microseconds, and a failed call throws with the
// library's text.
class TimedClient {
  public:
    TimedClient() : handle_(Cli_Create()) {}
    ~TimedClient() {
        Cli_Disconnect(handle_);
        Cli_Destroy(&handle_);
    }
    TimedClient(const TimedClient&) = delete;
    TimedClient& operator=(const TimedClient&) = delete;

    double connect(const std::string& address) {
        const auto t0 = Clock::now();
        const int code = Cli_ConnectTo(handle_, address.c_str(), 0, 2);
        const auto t1 = Clock::now();
        require(code == 0, "Cli_ConnectTo " + address + ": " + error_text(code));
        return micros(t1 - t0);
    }

    void disconnect() { Cli_Disconnect(handle_); }

    double clock_read() {
        S7ClockRecord clock{};
        const auto t0 = Clock::now();
        const int code = Cli_GetPlcDateTime(handle_, &clock);
        const auto t1 = Clock::now();
        require(code == 0, "Cli_GetPlcDateTime: " + error_text(code));
        return micros(t1 - t0);
    }

    double read_merkers(int start, int size) {
        require(size <= static_cast<int>(sizeof data_), "read_merkers: at most 64 bytes");
        const auto t0 = Clock::now();
        const int code = Cli_MBRead(handle_, start, size, data_);
        const auto t1 = Clock::now();
        require(code == 0, "Cli_MBRead: " + error_text(code));
        return micros(t1 - t0);
    }

  private:
    S7Object handle_;
    uint8_t data_[64] = {};
};

}  // namespace bench
