// The controller connection: S7 by rack and slot with one retry, LOGO! by
// transport points; the controller clock; the judge of library results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace pelorin {

bool connect_plc(RunContext& ctx);
// False when the clock query failed fatally: the run must end.
bool read_plc_clock(RunContext& ctx);
void disconnect_plc(RunContext& ctx);

// Whether the run's time budget still holds one more library call, which may take 3 s.
bool time_for_call(RunContext& ctx);

// The error entry of a failed library call, "OPERATION: SPS TEXT", traced as it is made.
std::string failure_entry(RunContext& ctx, int32_t result, std::string_view operation);

// True for 0; otherwise traces and reports the failure and sets the error flag.
bool check_result(RunContext& ctx, int32_t result, std::string_view message);

}  // namespace pelorin
