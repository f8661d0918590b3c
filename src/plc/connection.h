// The controller connection: S7 by rack and slot with one retry, LOGO! by transport points; the
// controller clock; the texts of library results. As everywhere below the commands, a call
// that can fail says false and tells why through its last parameter: here the library's code.
// A call under the time limit says how it went as a Fetch, the library's code beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/environment.h"
#include "core/setup.h"
#include "core/tracer.h"
#include "core/ts7client.h"
#include "plc/pipeline.h"

namespace pelorin {

// How long one library call may take: the library's answer timeout.
constexpr int64_t kLongestCallMs = 3000;

// What every library call of one scan goes through: the client, the clock of its time limit,
// and its trace.
struct PlcLink {
    TS7Client& client;
    Environment& env;
    // On the environment's monotonic clock: the time by which every call must have ended.
    int64_t deadline_ms;
    Tracer& tracer;
    // Answers of requests sent ahead, which the steps take before calling the library.
    Pipeline* pipeline = nullptr;
    // The time the limit keeps free for a call: the longest it may take, or less where a
    // scraper's limit is shorter than that and a kept connection answers in milliseconds.
    int64_t call_reserve_ms = kLongestCallMs;

    // Whether one more library call, which may take 3 s, still ends in time.
    bool time_for_call() const;
    void trace(std::string_view message) const { tracer.trace(message); }
};

// The connection of the controller's kind, the retry of S7 included. False with `result` the
// library's code.
bool connect_client(const PlcLink& link, const Controller& controller, int* result);
// One connect attempt, without the retry, for a caller that keeps its own pace of tries.
bool connect_once(const PlcLink& link, const Controller& controller, int* result);
// The trace lines of a connection that stands: where to, and the PDU negotiated.
void trace_connected(const PlcLink& link, const Controller& controller);

// The controller clock into `clock`, traced as read, the zero value when the call failed, with
// the library's code of a failure in `code`. A library call that throws is let through: whether
// that ends the scan is the caller's to say.
Fetch read_plc_clock(const PlcLink& link, DateTime* clock, int* code);

// "PG", "OP", "S7 Basic", or the number of another connection type.
std::string connection_type_name(uint16_t type);
// A TSAP as the profile writes it, "01.00", as its number 0x0100.
uint16_t tsap_value(std::string_view text);

// The library's text for a failed call's result, trimmed.
std::string result_text(const S7Api& api, int32_t result);

// The error entry of a failed library call, "OPERATION: SPS TEXT", traced as it is made.
std::string failure_entry(const PlcLink& link, int32_t result, std::string_view operation);

}  // namespace pelorin
