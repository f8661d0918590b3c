// The scan loop: every selected variable planned, fetched, dumped, decoded and written.
#pragma once

#include "core/context.h"

namespace pelorin {

// Reads the selection singly or, when batch_reads is set, in multi-item requests; either way
// each variable gives the channel, entry and trace lines of its single read.
void read_variables(RunContext& ctx);

}  // namespace pelorin
