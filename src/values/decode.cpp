// The one decoder of every variable line: the bytes read, by the kind of value its line asks
// for, scaled exactly, as the text of its value.
#include "values/decode.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace pelorin {

std::string_view data_type_name(DataType type) {
    switch (type) {
        case DataType::kInt:
            return "Int";
        case DataType::kBcd:
            return "Bcd";
        case DataType::kDInt:
            return "DInt";
        case DataType::kReal:
            return "Real";
    }
    return "Int";
}

DataType choose_type(std::string_view item, char size_letter) {
    // A keyword counts right behind a ";" and before a blank or the end.
    auto has = [item](std::string_view keyword) {
        keyword.remove_suffix(1);  // its blank, which the end of the item stands for too
        for (std::size_t at = item.find(keyword); at != std::string_view::npos;
             at = item.find(keyword, at + 1)) {
            const std::size_t end = at + keyword.size();
            if (end == item.size() || item[end] == ' ') {
                return true;
            }
        }
        return false;
    };
    DataType type = size_letter == 'D' ? DataType::kDInt : DataType::kInt;
    const DataType integer = type;
    if (has(";Int ")) {
        type = integer;
    }
    if (size_letter != 'B' && (has(";DInt ") || has(";Dint "))) {
        type = integer;
    }
    if (has(";Bcd ")) {
        type = DataType::kBcd;
    }
    if (size_letter == 'D' && has(";Real ")) {
        type = DataType::kReal;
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

uint32_t unsigned_of(const uint8_t* bytes, std::size_t size) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

int64_t signed_of(const uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto value = static_cast<int64_t>(unsigned_of(bytes, size));
    const int64_t sign_bit = int64_t{1} << (8 * size - 1);
    return value >= sign_bit ? value - 2 * sign_bit : value;
}

// The decoded value, or nothing for an invalid BCD or S5Time digit.
std::optional<Decimal> decoded(ValueKind kind, const uint8_t* bytes, std::size_t size, int bit) {
    switch (kind) {
        case ValueKind::kUnsigned:
            return decimal_from_int(unsigned_of(bytes, size));
        case ValueKind::kSigned:
            return decimal_from_int(signed_of(bytes, size));
        case ValueKind::kTime:
            return decimal_from_int(signed_of(bytes, 4), 3);  // milliseconds
        case ValueKind::kBit:
            return decimal_from_int((bytes[0] >> bit) & 1);
        case ValueKind::kBcd: {
            int64_t value = 0;
            for (std::size_t i = 0; i < 2 * size; ++i) {
                const int digit = (bytes[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
                if (digit > 9) {
                    return std::nullopt;
                }
                value = value * 10 + digit;
            }
            return decimal_from_int(value);
        }
        case ValueKind::kS5Time: {
            // Bits 13-12 the time base, bits 11-0 three BCD digits of it.
            const uint32_t word = unsigned_of(bytes, 2);
            int64_t count = 0;
            for (int shift = 8; shift >= 0; shift -= 4) {
                const auto digit = static_cast<int>((word >> shift) & 0x0F);
                if (digit > 9) {
                    return std::nullopt;
                }
                count = count * 10 + digit;
            }
            switch ((word >> 12) & 3) {
                case 0:
                    return decimal_from_int(count, 2);  // 10 ms
                case 1:
                    return decimal_from_int(count, 1);  // 100 ms
                case 2:
                    return decimal_from_int(count);  // 1 s
                default:
                    return decimal_from_int(count * 10);  // 10 s
            }
        }
        case ValueKind::kReal:
            break;
    }
    return std::nullopt;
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

std::optional<int64_t> whole_value(const VariableFormat& format, const uint8_t* bytes,
                                   std::size_t size, int bit) {
    if (format.scale || format.offset) {
        return std::nullopt;
    }
    switch (format.kind) {
        case ValueKind::kUnsigned:
            return unsigned_of(bytes, size);
        case ValueKind::kSigned:
            return signed_of(bytes, size);
        case ValueKind::kBit:
            return (bytes[0] >> bit) & 1;
        default:
            return std::nullopt;
    }
}

std::string value_text(const VariableFormat& format, const uint8_t* bytes, std::size_t size,
                       int bit) {
    const bool scaled = format.scale || format.offset;
    if (format.kind == ValueKind::kReal) {
        const bool signalling = (bytes[0] & 0x7F) == 0x7F && (bytes[1] & 0xC0) == 0x80 &&
                                ((bytes[1] & 0x3F) | bytes[2] | bytes[3]) != 0;
        if (!scaled || signalling) {
            return real_text(bytes);  // a Real that does not convert is written unscaled
        }
        const double scale = format.scale ? decimal_to_double(*format.scale) : 1.0;
        const double offset = format.offset ? decimal_to_double(*format.offset) : 0.0;
        return double_text(static_cast<double>(real_from_bytes(bytes)) * scale + offset);
    }
    const std::optional<Decimal> value = decoded(format.kind, bytes, size, bit);
    if (!value) {
        return "-1";  // an invalid BCD or S5Time digit, unscaled
    }
    if (!scaled) {
        return decimal_text(*value);
    }
    const Decimal product = format.scale ? multiply(*value, *format.scale) : *value;
    return decimal_text(format.offset ? add(product, *format.offset) : product);
}

}  // namespace pelorin
