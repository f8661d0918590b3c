// The trace log: time-stamped lines, its opening lines and the parameter text.
#include "output/trace.h"

#include <cstdio>

#include "core/text.h"
#include "output/output.h"
#include "platform/platform.h"

namespace pelorin {

void trace(RunContext& ctx, std::string_view message) {
    if (!tracing(ctx)) {
        return;
    }
    const LocalTime now = ctx.env.local_time();
    char stamp[16];
    (void)std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.hour % 100, now.minute % 100,
                        now.second % 100);
    std::string line(stamp);
    line.append(message);
    blank_controls(line);
    line.append("\r\n");
    ctx.trace_file->write(line);
}

std::string parameter_text(std::string_view request_line, std::string_view sps_profile) {
    std::string_view text = request_line;
    text = text.substr(0, text.find(" #"));
    text = text.substr(0, text.find(" ("));
    if (starts_with(text, "(Par")) {
        return {};
    }
    constexpr std::string_view kTraceWord = "Profiler.Prf";
    if (starts_with(text, kTraceWord)) {
        return std::string(sps_profile) + std::string(cut(text, kTraceWord.size()));
    }
    return std::string(text);
}

void hex_dump(RunContext& ctx, const uint8_t* bytes, std::size_t count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    ctx.hex_image.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const char digits[2] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 0x0F]};
        ctx.hex_image.append(digits, 2);
    }
    if (!tracing(ctx)) {
        return;
    }
    std::string dump;
    std::size_t in_line = 0;
    for (std::size_t i = 0; i < count; ++i) {
        dump.append(ctx.hex_image, 2 * i, 2);
        dump.push_back(' ');
        if (++in_line == 16) {
            trace(ctx, "DMP " + dump);
            dump.clear();
            in_line = 0;
        }
    }
    if (!dump.empty()) {
        while (dump.size() < 40) {
            dump.append(" ..");
        }
        trace(ctx, "DMP " + dump);
    }
}

bool open_trace_log(RunContext& ctx) {
    if (contains(ctx.request_line, "Profiler.Prf")) {
        const std::string path = ctx.install_dir + platform::kPathSeparator + "Profiler.Trc";
        ctx.trace_file = ctx.env.create_trace_file(path);
        if (!ctx.trace_file) {
            writer_of(ctx).trace_failed("* Trace-File failed...");
            ctx.env.sleep_ms(1000);
            return false;
        }
        ctx.trace_on = true;
    }
    trace(ctx, "KWT " + std::string(kProgramName) + " Ver " + std::string(kProgramVersion) + " / " +
                   std::string(kProgramBuildDate));
    trace(ctx, "KWT Params: " + parameter_text(ctx.request_line, ctx.sps_profile));
    trace(ctx, "KWT IP=" + ctx.plc_address + ",SPS=" + ctx.plc_type);
    return true;
}

void close_trace_log(RunContext& ctx) {
    // trace_on stays set: nothing is traced after this, the run ends.
    ctx.trace_file.reset();
}

}  // namespace pelorin
