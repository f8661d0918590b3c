// The installation search: the installation directory and its kind, and the profile in it.
#pragma once

#include <string>
#include <vector>

#include "app/invocation.h"
#include "core/context.h"

namespace pelorin {

// Finds the installation directory and kind and the profile (arguments[0]) in it, and sets
// the request line; the start error's message, or empty.
// `invocation` may name another start directory and, for the run's output, another kind.
std::string find_profile(RunContext& ctx, const Invocation& invocation);

// Loads the S7 library from the program's own directory into s7_api; the start error's
// message, or empty.
std::string load_library(RunContext& ctx);

}  // namespace pelorin
