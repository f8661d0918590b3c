// Text helpers shared by every part of the run.
#include "core/text.h"

#include <algorithm>
#include <array>

#include "core/utf8.h"

namespace pelorin {

namespace {
bool is_blank(char c) {
    return static_cast<unsigned char>(c) < 33;
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string_view cut(std::string_view text, std::size_t from, std::size_t count) {
    if (from >= text.size()) {
        return {};
    }
    return text.substr(from, count);
}

void blank_controls(std::string& text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            c = ' ';
        }
    }
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<int32_t> parse_int32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > int64_t{INT32_MAX} + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::string_view before_first(std::string_view text, char separator) {
    return text.substr(0, text.find(separator));
}

std::string utf8_text(std::string_view text, bool cut_at_end) {
    // Most texts are ASCII, which stays as it is.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool prefix = false;
        const std::size_t length = utf8_sequence(text, at, &prefix);
        if (length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (prefix && cut_at_end) {
            break;
        }
        const auto b = static_cast<unsigned char>(text[at++]);
        const char32_t c = b >= 0xA0 ? b : kWindows1252High[b - 0x80];
        append_utf8(out, c == 0 ? char32_t{0xFFFD} : c);
    }
    return out;
}

int hex4_value(std::string_view text) {
    if (!text.empty() && text[0] == '$') {
        text = cut(text, 1, 4);
    }
    if (text.size() != 4) {
        return 0;
    }
    constexpr std::string_view kDigits = "123456789ABCDEF";
    int value = 0;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        const std::size_t at = kDigits.find(c);
        value = value * 16 + (at == std::string_view::npos ? 0 : static_cast<int>(at) + 1);
    }
    return value;
}

}  // namespace pelorin
