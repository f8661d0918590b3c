// UTF-8 or Windows-1252: the two encodings of engineering exports.
#include "import/encoding.h"

#include "core/utf8.h"

namespace pelorin {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        bool prefix = false;
        const std::size_t length = utf8_sequence(bytes, at, &prefix);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string text_as_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            bytes.remove_prefix(kByteOrderMark.size());
        }
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // The five bytes the code page leaves undefined keep their own value (as C1
            // controls), so that no byte of a file is lost.
            const char32_t mapped = b >= 0xA0 ? char32_t{b} : kWindows1252High[b - 0x80U];
            append_utf8(out, mapped == 0 ? char32_t{b} : mapped);
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string_view utf8_chars(std::string_view text, std::size_t from, std::size_t count) {
    // A character begins at every byte that is no continuation byte (10xxxxxx).
    const auto next = [&](std::size_t at) {
        do {
            ++at;
        } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
        return at;
    };
    std::size_t begin = 0;
    for (std::size_t k = 0; k < from && begin < text.size(); ++k) {
        begin = next(begin);
    }
    std::size_t end = begin;
    for (std::size_t k = 0; k < count && end < text.size(); ++k) {
        end = next(end);
    }
    return text.substr(begin, end - begin);
}

}  // namespace pelorin
