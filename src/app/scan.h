// The scan loop: every selected variable planned, fetched, dumped, decoded and written.
#pragma once

#include <cstddef>

#include "core/context.h"
#include "plc/batch.h"
#include "values/plan.h"

namespace pelorin {

// Reads the selection singly or, when batch_reads is set, in multi-item requests; either way
// each variable gives the channel, entry and trace lines of its single read.
// `unread_before` counts what the run's time limit already left out before them.
void read_variables(RunContext& ctx, std::size_t unread_before = 0);

// Each selected variable as not read, when no controller answered: the flavours that keep a
// series per variable still show every one; a line that could never be read keeps its entry.
void report_unreached(RunContext& ctx);

// The bytes a planned variable reads, as the library is asked for them.
ByteRange read_of(const ReadPlan& plan);

// The operating state as the first channel, when the library offers the query; false when
// the run's time limit left it out.
bool read_cpu_state(RunContext& ctx);

}  // namespace pelorin
