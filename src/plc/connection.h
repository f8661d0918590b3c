// The controller connection: S7 by rack and slot with one retry, LOGO! by
// transport points; the controller clock; the judge of library results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace pelorin {

// The connection of the profile's kind, the retry of S7 included: the library's result, traced
// but reported to no one.
int connect_client(RunContext& ctx);
// connect_client, with its failure reported as the error entry of "Unit Connection".
bool connect_plc(RunContext& ctx);
// False when the clock query failed fatally: the run must end.
bool read_plc_clock(RunContext& ctx);

// Whether the run's time budget still holds one more library call, which may take 3 s.
bool time_for_call(RunContext& ctx);

// "PG", "OP", "S7 Basic", or the number of another connection type.
std::string connection_type_name(uint16_t type);
// A TSAP as the profile writes it, "01.00", as its number 0x0100.
uint16_t tsap_value(std::string_view text);

// The library's text for a failed call's result, trimmed.
std::string result_text(const S7Api& api, int32_t result);

// The error entry of a failed library call, "OPERATION: SPS TEXT", traced as it is made.
std::string failure_entry(RunContext& ctx, int32_t result, std::string_view operation);

// True for 0; otherwise traces and reports the failure and sets the error flag.
bool check_result(RunContext& ctx, int32_t result, std::string_view message);

}  // namespace pelorin
