// The run gathered for the time-series flavours, and their escapes.
#include "output/metrics.h"

#include <algorithm>
#include <functional>

#include "core/text.h"
#include "output/lines.h"

namespace pelorin {

namespace {

// Control characters are blanked before escaping, so an escape never hides one and a tag
// escapes the blank it became.
std::string blanked(std::string text) {
    blank_controls(text);
    return text;
}

// A text of the run's own (an argument, an entry) as the consumers take it.
std::string taken(std::string_view text) {
    return blanked(utf8_text(text));
}

// The message of a channel not read, as the consumers take it.
std::string message_of(const Channel& c) {
    const std::string_view message = c.message;
    const std::size_t quoted = std::min(c.cut.message, message.size());
    return blanked(
        trim(utf8_text(message.substr(0, quoted), quoted > 0) + utf8_text(message.substr(quoted))));
}

}  // namespace

void MetricsWriter::channel(const Channel& c) {
    if (c.kind == ChannelKind::kCpuState) {
        const Channel state = utf8_channel(c);
        if (state.state == ReadState::kRead) {
            cpu_state_ = state.value;
        } else if (!state.message.empty()) {
            error_entry(state.entry_kind, state.message);
        }
        return;
    }
    // Each text made valid UTF-8 as utf8_channel makes it, without copying the whole channel.
    MetricChannel m;
    m.address = blanked(utf8_text(c.address));
    m.channel = blanked(utf8_text(c.label, c.cut.name));
    m.unit = blanked(utf8_text(c.unit, c.cut.unit));
    m.read_ok = c.state == ReadState::kRead;
    if (m.read_ok && c.number) {
        m.value = utf8_text(c.value);
    }
    if (!m.read_ok && !c.message.empty()) {
        m.message = message_of(c);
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

void MetricsWriter::write_lines(std::string_view text) {
    env_.write_output(text);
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
    append_prometheus_label_value(escaped, text);
    return escaped;
}

void append_prometheus_label_value(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '"' || c == '\n') {
            out.append(text.substr(from, i - from));
            out += '\\';
            out += c == '\n' ? 'n' : c;
            from = i + 1;
        }
    }
    out.append(text.substr(from));
}

std::string influx_tag_value(std::string_view text) {
    // InfluxDB reads a backslash before the separator that follows as an escape.
    while (!text.empty() && text.back() == '\\') {
        text.remove_suffix(1);
    }
    std::string escaped;
    for (char c : blanked(std::string(text))) {
        if (c == ',' || c == '=' || c == ' ') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string influx_string_field(std::string_view text) {
    std::string escaped = "\"";
    for (char c : blanked(std::string(text))) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped + "\"";
}

std::vector<bool> repeated(const std::vector<std::string>& keys) {
    return repeated(std::vector<std::string_view>(keys.begin(), keys.end()));
}

std::vector<bool> repeated(const std::vector<std::string_view>& keys) {
    // Open addressing over the keys' hashes: no allocation per key.
    std::size_t size = 1;
    while (size < 2 * keys.size()) {
        size *= 2;
    }
    std::vector<std::size_t> hashes;
    hashes.reserve(keys.size());
    std::vector<std::size_t> slots(size, 0);  // a key's index plus one; 0: free
    std::vector<bool> marks(keys.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        hashes.push_back(std::hash<std::string_view>{}(keys[i]));
        for (std::size_t s = hashes[i] & (size - 1);; s = (s + 1) & (size - 1)) {
            if (slots[s] == 0) {
                slots[s] = i + 1;
                break;
            }
            const std::size_t first = slots[s] - 1;
            if (hashes[first] == hashes[i] && keys[first] == keys[i]) {
                marks[first] = true;
                marks[i] = true;
                break;
            }
        }
    }
    return marks;
}

}  // namespace pelorin
