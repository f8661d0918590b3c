// The installation search: the installation directory and its kind, and the profile in it.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"

namespace pelorin {

// Finds the installation directory and kind and the profile (arguments[0]) in it, and sets
// the request line; the start error's message, or empty.
std::string find_profile(RunContext& ctx, const std::vector<std::string>& arguments);

}  // namespace pelorin
