// Decoders: data type choice, integer, BCD and Real texts, bit images, channel names.
#include "values/decode.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace pelorin {

std::string_view data_type_name(DataType type) {
    switch (type) {
        case DataType::Int:
            return "Int";
        case DataType::Bcd:
            return "Bcd";
        case DataType::DInt:
            return "DInt";
        case DataType::Real:
            return "Real";
    }
    return "Int";
}

DataType choose_type(std::string_view item, char size_letter) {
    // A keyword counts right behind a ";" and before a blank or the end.
    const std::string text = std::string(item) + " ";
    auto has = [&text](std::string_view keyword) { return contains(text, keyword); };
    DataType type = size_letter == 'D' ? DataType::DInt : DataType::Int;
    const DataType integer = type;
    if (has(";Int ")) {
        type = integer;
    }
    if (size_letter != 'B' && (has(";DInt ") || has(";Dint "))) {
        type = integer;
    }
    if (has(";Bcd ")) {
        type = DataType::Bcd;
    }
    if (size_letter == 'D' && has(";Real ")) {
        type = DataType::Real;
    }
    return type;
}

float real_from_bytes(const uint8_t bytes[4]) {
    const uint32_t bits = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                          (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

// Fixed notation of a value given as 15 significant digits and a decimal exponent.
std::string fixed_from_scientific(std::string_view digits, int exponent) {
    std::string text;
    if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            text = std::string(digits) + std::string(whole - digits.size(), '0');
        } else {
            text = std::string(digits.substr(0, whole)) + "." + std::string(digits.substr(whole));
        }
    } else {
        text =
            "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + std::string(digits);
    }
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

}  // namespace

std::string real_text(const uint8_t bytes[4]) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const uint32_t exponent_bits = ((bytes[0] & 0x7Fu) << 1) | (bytes[1] >> 7);
    const uint32_t mantissa = ((bytes[1] & 0x7Fu) << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    const std::string sign = negative ? "-" : "";
    if (exponent_bits == 0xFF) {
        if (mantissa == 0) {
            return sign + "INF";
        }
        if ((mantissa & 0x400000u) == 0) {
            return "-1";  // a signalling not-a-number does not convert
        }
        return sign + "NAN";
    }
    return double_text(static_cast<double>(real_from_bytes(bytes)));
}

std::string double_text(double value) {
    const bool negative = std::signbit(value);
    const std::string sign = negative ? "-" : "";
    if (std::isinf(value)) {
        return sign + "INF";
    }
    if (std::isnan(value)) {
        return sign + "NAN";
    }
    if (value == 0) {
        return "0";
    }
    // Rounded to 15 significant digits: "d.dddddddddddddde+XX".
    char scientific[64];
    const auto converted =
        std::to_chars(scientific, scientific + sizeof scientific, negative ? -value : value,
                      std::chars_format::scientific, 14);
    const std::string_view sci(scientific, static_cast<std::size_t>(converted.ptr - scientific));
    const std::size_t e = sci.find('e');
    const std::string digits = std::string(sci.substr(0, 1)) + std::string(sci.substr(2, e - 2));
    int decimal_exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    decimal_exponent);
    std::string text = sign + fixed_from_scientific(digits, decimal_exponent);
    const std::size_t point = text.find('.');
    if (point != std::string::npos && text.size() > point + 4) {
        text.resize(point + 4);
    }
    return text;
}

std::string integer_text(std::string_view hex_image, DataType type) {
    if (type == DataType::Bcd) {
        for (char c : hex_image) {
            if (!is_digit(c)) {
                return "-1";
            }
        }
        return std::to_string(std::stoll(std::string(hex_image)));
    }
    int64_t value = 0;
    for (std::size_t k = 0; k + 1 < hex_image.size(); k += 2) {
        value = value * 256 + hex4_value("00" + std::string(hex_image.substr(k, 2)));
    }
    if (type == DataType::DInt && value >= 0x80000000LL) {
        value -= 0x100000000LL;
    }
    return std::to_string(value);
}

ChannelNaming name_channel(std::string_view item, DataType type, int32_t block,
                           std::string_view block_prefix) {
    std::string name(item);
    std::string unit(data_type_name(type));
    const std::size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) {
        unit = std::string(before_first(std::string_view(name).substr(semicolon + 1), ';'));
        name.resize(semicolon);
    }
    if (block != -1 && !name.empty()) {
        name.erase(0, 1);
    }
    return {std::string(block_prefix) + name, unit};
}

ChannelNaming name_bit_channel(std::string_view item, int32_t block,
                               std::string_view block_prefix) {
    std::string name(before_first(item, ';'));
    const std::size_t semicolon = item.find(';');
    // A bit's unit keeps any further ";": it is everything behind the first.
    std::string unit =
        semicolon == std::string_view::npos ? "State" : std::string(item.substr(semicolon + 1));
    if (block == -1 && name.size() > 1 && name[1] == 'X') {
        name.erase(1, 1);
    }
    if (block != -1 && !name.empty()) {
        name.erase(0, 1);
    }
    return {std::string(block_prefix) + name, unit};
}

std::string bit_image(uint8_t byte) {
    std::string image(8, '0');
    for (std::size_t bit = 0; bit < 8; ++bit) {
        if ((byte >> bit) & 1u) {
            image[bit] = '1';
        }
    }
    return image;
}

}  // namespace pelorin
