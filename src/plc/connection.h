// The controller connection: S7 by rack and slot with one retry, LOGO! by transport points; the
// controller clock; the texts of library results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/environment.h"
#include "core/setup.h"
#include "core/tracer.h"
#include "core/ts7client.h"

namespace pelorin {

// What every library call of one scan goes through: the client, the clock of its time limit,
// and its trace.
struct PlcLink {
    TS7Client& client;
    Environment& env;
    // On the environment's monotonic clock: the time by which every call must have ended.
    int64_t deadline_ms;
    Tracer& tracer;

    // Whether one more library call, which may take 3 s, still ends in time.
    bool time_for_call() const;
    void trace(std::string_view message) const { tracer.trace(message); }
};

// The connection of the controller's kind, the retry of S7 included: the library's result.
int connect_client(const PlcLink& link, const Controller& controller);
// The trace lines of a connection that stands: where to, and the PDU negotiated.
void trace_connected(const PlcLink& link, const Controller& controller);

enum class ClockRead {
    kRead,      // asked: `result` is the library's, `clock` its answer or the zero value
    kNoTime,    // not asked: the time limit holds no further call
    kBrokeDown  // the library's call threw
};
struct ClockAnswer {
    ClockRead status = ClockRead::kRead;
    int result = 0;
    DateTime clock;
};
// The controller clock, traced as read.
ClockAnswer read_plc_clock(const PlcLink& link);

// "PG", "OP", "S7 Basic", or the number of another connection type.
std::string connection_type_name(uint16_t type);
// A TSAP as the profile writes it, "01.00", as its number 0x0100.
uint16_t tsap_value(std::string_view text);

// The library's text for a failed call's result, trimmed.
std::string result_text(const S7Api& api, int32_t result);

// The error entry of a failed library call, "OPERATION: SPS TEXT", traced as it is made.
std::string failure_entry(const PlcLink& link, int32_t result, std::string_view operation);

}  // namespace pelorin
