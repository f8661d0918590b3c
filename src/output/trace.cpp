// The trace log: time-stamped lines, the dump lines and the parameter text.
#include "output/trace.h"

#include <cstdio>

#include "core/text.h"

namespace pelorin {

void TraceLog::trace(std::string_view message) {
    if (!tracing()) {
        return;
    }
    const LocalTime now = env_.local_time();
    char stamp[16];
    (void)std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.hour % 100, now.minute % 100,
                        now.second % 100);
    std::string line(stamp);
    line.append(message);
    blank_controls(line);
    line.append("\r\n");
    file_->write(line);
}

bool TraceLog::open(const std::string& path) {
    file_ = env_.create_trace_file(path);
    return file_ != nullptr;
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

void hex_dump(Tracer& tracer, const uint8_t* bytes, std::size_t count) {
    if (!tracer.tracing()) {
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string dump;
    std::size_t in_line = 0;
    for (std::size_t i = 0; i < count; ++i) {
        dump.push_back(kHex[bytes[i] >> 4]);
        dump.push_back(kHex[bytes[i] & 0x0F]);
        dump.push_back(' ');
        if (++in_line == 16) {
            tracer.trace("DMP " + dump);
            dump.clear();
            in_line = 0;
        }
    }
    if (!dump.empty()) {
        while (dump.size() < 40) {
            dump.append(" ..");
        }
        tracer.trace("DMP " + dump);
    }
}

}  // namespace pelorin
