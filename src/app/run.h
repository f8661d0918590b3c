// One run of the sensor, from the command line to the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace pelorin {

// `arguments` are the command-line arguments after the program name.
// Every error is told on standard output; the exit code is always 0.
int run(Environment& env, const std::vector<std::string>& arguments);

// The installation kind recorded in `directory`, if it is an installation directory.
bool installation_kind(Environment& env, const std::string& directory, std::string& kind);

}  // namespace pelorin
