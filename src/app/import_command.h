// pelorin --import: a profile from the controller's own project, on standard output.
#pragma once

#include <string>
#include <vector>

#include "core/environment.h"

namespace pelorin {

// `arguments`: the sources and options after --import. 0 when every symbol was imported, 1 when
// the profile was written but some were left out, 2 when nothing could be read.
int import_command(Environment& env, const std::vector<std::string>& arguments);

}  // namespace pelorin
