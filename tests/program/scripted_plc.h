// An in-process S7 library whose behaviour each test sets: area contents,
// a result per call, the connected flag, PDU sizes, the clock, error texts,
// and a record of every call made.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/s7_api.h"

namespace pelorin::testing {

class ScriptedPlc {
  public:
    // The library's C functions carry no user pointer, so one script is
    // current at a time: the one most recently constructed and still alive.
    ScriptedPlc();
    ~ScriptedPlc();
    ScriptedPlc(const ScriptedPlc&) = delete;
    ScriptedPlc& operator=(const ScriptedPlc&) = delete;

    static const S7Api& api();
    // The same library with Cli_ReadMultiVars, which answers by the library's rules: refused
    // unsent over 20 items or the PDU, and each item's result as its single read gives.
    static const S7Api& api_with_multi_read();
    // The library with or without each optional function; with `list`, also the list of
    // requests, which makes each request's call in turn as the one-by-one calls would.
    static const S7Api& api_for(bool multi_read, bool plc_status, bool list = false);

    // Memory areas by letter: 'E' inputs, 'A' outputs, 'M' merkers.
    std::map<char, std::vector<uint8_t>> areas;
    std::map<int, std::vector<uint8_t>> blocks;
    // Results handed out in turn per function name ("ConnectTo", "MBRead",
    // ...); once a queue is empty the function behaves normally.
    std::map<std::string, std::deque<int>> results;
    // Values GetConnected reports in turn; afterwards the real state.
    std::deque<int> connected_flags;
    // What GetPlcStatus gives: 0x08 RUN, 0x04 STOP, 0x00 unknown.
    int cpu_status = 0x08;
    int pdu_requested = 480;
    int pdu_negotiated = 240;
    S7ClockRecord clock{};
    bool clock_throws = false;
    // Codes without a text make Cli_ErrorText fail.
    std::map<int, std::string> error_texts;
    std::vector<std::string> calls;
    // Called with each call's name as it is made, e.g. to let time pass.
    std::function<void(const std::string&)> on_call;
    bool connected = false;
    // A nonzero result scripted for ReadMultiVars then breaks the connection as a malformed
    // answer does: every later read returns that code.
    bool multi_read_breaks = false;
    int broken = 0;
    // Jobs the controller grants, and the clock the list's time limit runs on.
    int jobs_asked = 8;
    int jobs_granted = 8;
    std::function<int64_t()> now_ms = [] { return int64_t{0}; };

    // The code a read outside an area's contents returns, and its text.
    static constexpr int kOutOfRange = 0x00B00000;
    static constexpr int kNoBlock = 0x00C00000;
    static constexpr int kTooManyItems = 507;
    static constexpr int kSizeOverPdu = 508;

    void record(std::string call);
    int next_result(const std::string& function);
    int read(const std::vector<uint8_t>* area, int start, int size, void* buffer);
};

}  // namespace pelorin::testing
