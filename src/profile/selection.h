// Picks the variable lines of the requested area or data block and address
// range, and orders them by address into the selection table.
#pragma once

#include <string_view>

#include "core/context.h"

namespace pelorin {

void begin_selection(RunContext& ctx);
void select_line(RunContext& ctx, std::string_view line);
void end_selection(RunContext& ctx);

// Sorts entries 0 to n of the table in place, by unsigned byte order.
void sort_selection(SelectionTable& table, std::size_t n);

}  // namespace pelorin
