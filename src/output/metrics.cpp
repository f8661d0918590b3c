// The run gathered for the time-series flavours, and their escapes.
#include "output/metrics.h"

#include <algorithm>
#include <map>

#include "core/text.h"
#include "output/lines.h"

namespace pelorin {

namespace {

// Control characters are blanked before escaping, so an escape never hides one and a tag
// escapes the blank it became.
std::string blanked(std::string_view text) {
    std::string result(text);
    blank_controls(result);
    return result;
}

// A text of the run's own (an argument, an entry) as the consumers take it.
std::string taken(std::string_view text) {
    return blanked(utf8_text(text));
}

}  // namespace

void MetricsWriter::channel(const Channel& given) {
    const Channel c = utf8_channel(given);
    if (c.kind == ChannelKind::kCpuState) {
        if (c.state == ReadState::kRead) {
            cpu_state_ = c.value;
        } else if (!c.message.empty()) {
            error_entry(c.entry_kind, c.message);
        }
        return;
    }
    MetricChannel m;
    m.address = blanked(c.address);
    m.channel = blanked(c.label);
    m.unit = blanked(c.unit);
    m.read_ok = c.state == ReadState::kRead;
    if (m.read_ok && c.number) {
        m.value = c.value;
    }
    if (!m.read_ok && !c.message.empty()) {
        m.message = blanked(trim(c.message));
        errors_.push_back({m.address, m.message});
    }
    m.line = c.line;
    channels_.push_back(std::move(m));
}

void MetricsWriter::error_entry(EntryKind /*kind*/, std::string_view message) {
    errors_.push_back({std::string(), taken(trim(message))});
}

void MetricsWriter::start_error(std::string_view message) {
    error_entry(EntryKind::kLibrary, message);
    write_run();
}

void MetricsWriter::line(std::string_view text) {
    write_line(env_, text, "\n");
}

std::string MetricsWriter::profile() const {
    std::string name = taken(profile_name_);
    if (name.size() >= 4 && upper_case(name.substr(name.size() - 4)) == ".PRF") {
        name.resize(name.size() - 4);
    }
    return name;
}

std::string MetricsWriter::request() const {
    return taken(request_);
}

std::string MetricsWriter::duration() const {
    const int64_t ms = std::max<int64_t>(env_.monotonic_ms(), 0);
    const std::string fraction = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

std::string prometheus_label_value(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string influx_tag_value(std::string_view text) {
    // InfluxDB reads a backslash before the separator that follows as an escape.
    while (!text.empty() && text.back() == '\\') {
        text.remove_suffix(1);
    }
    std::string escaped;
    for (char c : blanked(text)) {
        if (c == ',' || c == '=' || c == ' ') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string influx_string_field(std::string_view text) {
    std::string escaped = "\"";
    for (char c : blanked(text)) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped + "\"";
}

std::vector<bool> repeated(const std::vector<std::string>& keys) {
    std::map<std::string_view, std::size_t> counts;
    for (const std::string& key : keys) {
        ++counts[key];
    }
    std::vector<bool> marks;
    marks.reserve(keys.size());
    for (const std::string& key : keys) {
        marks.push_back(counts[key] > 1);
    }
    return marks;
}

}  // namespace pelorin
