// The profile check: what a profile's author runs to see how the sensor will read
// the profile's variables, and what in it will not work. The monitor never runs it.
#pragma once

#include <string>

#include "app/invocation.h"
#include "core/environment.h"

namespace pelorin {

// `invocation.rest`: the profile, then the request, as for a run. Prints the variables and the
// problems; 0 when there is none, 1 when there is one or a run would end with a start error.
int check_profile(Environment& env, const Invocation& invocation);

// What `pelorin --help` prints.
std::string usage_text();

}  // namespace pelorin
