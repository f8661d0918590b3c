// Everything the run writes to standard output goes through the writer of its installation
// kind; these keep the run's record of it (error flag, channel count).
#pragma once

#include <string_view>

#include "core/channel.h"
#include "core/context.h"
#include "core/writer.h"

namespace pelorin {

// The run's writer, made for its installation kind on first use.
Writer& writer_of(RunContext& ctx);

void open_document(RunContext& ctx);
void close_document(RunContext& ctx, Ending ending = Ending::kNormal);
// A whole result by itself, for errors before the controller connection.
void report_start_error(RunContext& ctx, std::string_view message);
void report_error(RunContext& ctx, std::string_view message);
void write_summary(RunContext& ctx, std::string_view summary);
// A variable read or not; one not read writes its error entry.
void write_channel(RunContext& ctx, const Channel& channel);
// A variable the run could not read, since no controller answered.
void write_unreached(RunContext& ctx, const Channel& channel);

}  // namespace pelorin
