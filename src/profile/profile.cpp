// Reads the profile: header keys into the run record, every line to the selection.
#include "profile/profile.h"

#include <array>
#include <string>

#include "core/text.h"
#include "profile/selection.h"

namespace pelorin {

namespace {

constexpr std::size_t kKeyLength = 13;

void take_header(RunContext& ctx, std::string_view line) {
    if (line.size() < kKeyLength) {
        return;
    }
    const std::string_view key = line.substr(0, kKeyLength);
    const std::string value(cut(line, kKeyLength));
    if (key == "IP-Addr....: ") {
        ctx.plc_address = value;
    } else if (key == "SPS-Rack...: ") {
        ctx.rack_text = value;
    } else if (key == "SPS-Slot...: ") {
        ctx.slot_text = value;
    } else if (key == "SPS-Type...: ") {
        ctx.plc_type = value;
    } else if (key == "SPS-Local..: ") {
        ctx.local_tsap = value;
    } else if (key == "SPS-Remote.: ") {
        ctx.remote_tsap = value;
    } else if (key == "SPS-ConTyp.: ") {
        // The letter's place in "POS" is the type: P = PG 1, O = OP 2, S = S7 Basic 3.
        constexpr std::string_view kLetters = "POS";
        const std::size_t at = value.empty() ? std::string::npos : kLetters.find(value[0]);
        ctx.connection_type = at == std::string::npos ? 0 : static_cast<uint16_t>(at + 1);
    } else if (key == "SPS-Profile: ") {
        ctx.sps_profile = value;
    } else if (key == "Description: ") {
        ctx.description = value;
    } else if (key == "SPS-Timeout: ") {
        ctx.timeout_text = value;
    } else if (key == "SPS-Reads..: ") {
        ctx.reads_text = value;
    }
}

}  // namespace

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
