#include "serve/basic_auth.h"

#include <cstdint>
#include <utility>

namespace pelorin {

namespace {

// The value of a base64 character, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool decode_base64(std::string_view text, std::string* bytes) {
    if (text.size() % 4 != 0) {
        return false;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        // Padding only at the very end: "xx==" or "xxx=".
        const std::size_t padding = !last                 ? 0
                                    : text[at + 2] == '=' ? 2
                                    : text[at + 3] == '=' ? 1
                                                          : 0;
        if (padding == 2 && text[at + 3] != '=') {
            return false;
        }
        uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int value = i >= 4 - padding ? 0 : sextet(text[at + i]);
            if (value < 0) {
                return false;
            }
            group = group << 6 | static_cast<uint32_t>(value);
        }
        out += static_cast<char>(group >> 16 & 0xff);
        if (padding < 2) {
            out += static_cast<char>(group >> 8 & 0xff);
        }
        if (padding < 1) {
            out += static_cast<char>(group & 0xff);
        }
    }
    *bytes = std::move(out);
    return true;
}

bool parse_basic_authorization(std::string_view value, std::string* user, std::string* password) {
    if (value.size() > kMaxAuthorization) {
        return false;
    }
    while (!value.empty() && is_blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && is_blank(value.back())) {
        value.remove_suffix(1);
    }
    constexpr std::string_view kScheme = "basic";
    if (value.size() <= kScheme.size() || !is_blank(value[kScheme.size()])) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (lower(value[i]) != kScheme[i]) {
            return false;
        }
    }
    value.remove_prefix(kScheme.size());
    while (!value.empty() && is_blank(value.front())) {
        value.remove_prefix(1);
    }
    std::string decoded;
    if (!decode_base64(value, &decoded)) {
        return false;
    }
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos || decoded.find('\0') != std::string::npos) {
        return false;
    }
    *user = decoded.substr(0, colon);
    *password = decoded.substr(colon + 1);
    return true;
}

}  // namespace pelorin
