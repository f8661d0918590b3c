// The profile: header lines that describe the controller, variable lines
// that the selection picks from.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/environment.h"

namespace pelorin {

// Reads the file at profile_path once, line by line. False when it cannot be opened.
bool read_profile(RunContext& ctx);

// Everything read_profile does with one line: header values, then the selection.
void take_profile_line(RunContext& ctx, std::string_view line);

// All lines of `source`, as read_profile takes them.
void take_profile_lines(RunContext& ctx, LineSource& source);

}  // namespace pelorin
