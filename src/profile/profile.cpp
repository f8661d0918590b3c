// Reads the profile: header values into the run record, every line to the selection.
#include "profile/profile.h"

#include <string>

#include "core/text.h"
#include "profile/header.h"
#include "profile/selection.h"

namespace pelorin {

void take_profile_line(RunContext& ctx, std::string_view line) {
    take_header(ctx, line);
    select_line(ctx, line);
}

void take_profile_lines(RunContext& ctx, LineSource& source) {
    std::string line;
    while (source.next(line)) {
        take_profile_line(ctx, line);
    }
}

bool read_profile(RunContext& ctx) {
    const auto source = ctx.env.open_lines(ctx.profile_path);
    if (!source) {
        return false;
    }
    take_profile_lines(ctx, *source);
    return true;
}

}  // namespace pelorin
