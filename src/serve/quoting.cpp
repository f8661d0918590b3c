#include "serve/quoting.h"

#include "core/text.h"

namespace pelorin {

std::string quoted(std::string_view text, const Quoting& how) {
    std::string out = "\"";
    if (!how.escaped) {
        std::string shown(cut(text, 0, how.shown));
        blank_controls(shown);
        out += shown;
    } else {
        for (const char c : text.substr(0, how.shown)) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte < 0x20 || byte == 0x7F) {
                out += '?';
            } else {
                out += c;
            }
        }
    }
    return out + (text.size() > how.shown ? "...\"" : "\"");
}

}  // namespace pelorin
