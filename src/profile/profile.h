// The profile: header lines that describe the controller, variable lines that the selection
// picks from.
#pragma once

#include "core/environment.h"
#include "profile/header.h"
#include "profile/selection.h"

namespace pelorin {

// Reads every line of `source` once, in file order: header values into `header`, each line to
// the selection.
void read_profile(LineSource& source, ProfileHeader& header, SelectionState& selection);

}  // namespace pelorin
