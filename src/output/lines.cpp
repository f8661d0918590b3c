// Output lines and channel keys.
#include "output/lines.h"

#include <algorithm>

#include "core/text.h"

namespace pelorin {

void write_line(Environment& env, std::string_view text, std::string_view end) {
    std::string bytes;
    bytes.reserve(text.size() + end.size());
    bytes.append(text);
    blank_controls(bytes);
    bytes.append(end);
    env.write_output(bytes);
}

void append_line(std::string& out, std::initializer_list<std::string_view> pieces,
                 std::string_view end) {
    const std::size_t from = out.size();
    for (const std::string_view piece : pieces) {
        out.append(piece);
    }
    for (std::size_t i = from; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) < 0x20 && out[i] != '\t') {
            out[i] = ' ';  // as blank_controls does
        }
    }
    out.append(end);
}

std::string channel_key(std::string_view name) {
    std::string key(name);
    for (char special : std::string_view(" /\\[]*():")) {
        // Each replacement keeps at most 99 characters behind it.
        std::size_t from = 0;
        for (std::size_t p = key.find(special, from); p != std::string::npos;
             p = key.find(special, from)) {
            key[p] = '_';
            if (key.size() > p + 1 + kMaxText) {
                key.resize(p + 1 + kMaxText);
            }
            from = p + 1;
        }
    }
    return key;
}

Channel utf8_channel(const Channel& channel) {
    Channel out = channel;
    out.name = utf8_text(channel.name, channel.cut.name);
    out.address = utf8_text(channel.address);
    out.label = utf8_text(channel.label, channel.cut.name);
    out.value = utf8_text(channel.value);
    out.unit = utf8_text(channel.unit, channel.cut.unit);
    const std::string_view message = channel.message;
    const std::size_t quoted = std::min(channel.cut.message, message.size());
    out.message =
        utf8_text(message.substr(0, quoted), quoted > 0) + utf8_text(message.substr(quoted));
    out.cut = {};
    return out;
}

}  // namespace pelorin
