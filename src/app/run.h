// One run of the sensor, from the command line to the exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/invocation.h"
#include "core/context.h"
#include "core/environment.h"

namespace pelorin {

// One scan. Every error is told on standard output; the exit code is the flavour's (0 but for
// the plugin flavour, whose code is its state).
int run(Environment& env, const Invocation& invocation);

// The one end of every run that reached the controller: the output closed, the connection
// ended (when `disconnect`), the client freed and the trace log closed.
void wind_up(RunContext& ctx, Ending ending, bool disconnect);

// An error entry that ends the run at once, then the wind-up.
void report_fatal(RunContext& ctx, std::string_view message);

}  // namespace pelorin
