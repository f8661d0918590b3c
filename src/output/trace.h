// The optional trace log: one time-stamped line per step of the run, in
// Profiler.Trc of the installation directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "output/version.h"

namespace pelorin {

void trace(RunContext& ctx, std::string_view message);
// Whether trace() writes anything: a message that takes work to build is built
// only then, as most runs trace nothing.
inline bool tracing(const RunContext& ctx) {
    return ctx.trace_on && ctx.trace_file;
}
// False when the trace was asked for and its file could not be created; the
// failure line has then been written and the run must end.
bool open_trace_log(RunContext& ctx);
void close_trace_log(RunContext& ctx);

// Sets hex_image and traces the dump lines of the bytes.
void hex_dump(RunContext& ctx, const uint8_t* bytes, std::size_t count);

// The request as the trace's parameter line shows it.
std::string parameter_text(std::string_view request_line, std::string_view sps_profile);

}  // namespace pelorin
