// One run of the sensor, from the command line to the exit code.
#pragma once

#include <string>
#include <vector>

#include "core/environment.h"

namespace pelorin {

// `arguments` are the command-line arguments after the program name.
// Every error is told on standard output; the exit code is always 0.
int run(Environment& env, const std::vector<std::string>& arguments);

}  // namespace pelorin
