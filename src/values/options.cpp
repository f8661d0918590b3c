// Variable options: which fields are options, the types they name, and the value
// of a variable by type, scale and offset.
#include "values/options.h"

#include <array>

#include "core/text.h"
#include "values/decode.h"

namespace pelorin {

namespace {

constexpr std::array<std::string_view, 11> kOptionKeys = {
    "Type",          "Scale",           "Offset",          "Unit",
    "LimitMaxError", "LimitMaxWarning", "LimitMinWarning", "LimitMinError",
    "LimitErrorMsg", "LimitWarningMsg", "ValueLookup"};

// PRTG's unit names for the "<Unit>" of a channel.
constexpr std::array<std::string_view, 14> kUnits = {
    "BytesBandwidth", "BytesMemory", "BytesDisk", "Temperature", "Percent",
    "TimeResponse",   "TimeSeconds", "Custom",    "Count",       "CPU",
    "BytesFile",      "SpeedDisk",   "SpeedNet",  "TimeHours"};

struct SiemensType {
    std::string_view name;  // TIA Portal's spelling; STEP 7's is all upper case
    char size_letter;
    ValueKind kind;
};

constexpr std::array<SiemensType, 13> kTypes = {{
    {"Byte", 'B', ValueKind::Unsigned},
    {"USInt", 'B', ValueKind::Unsigned},
    {"SInt", 'B', ValueKind::Signed},
    {"Word", 'W', ValueKind::Unsigned},
    {"UInt", 'W', ValueKind::Unsigned},
    {"Int", 'W', ValueKind::Signed},
    {"S5Time", 'W', ValueKind::S5Time},
    {"DWord", 'D', ValueKind::Unsigned},
    {"UDInt", 'D', ValueKind::Unsigned},
    {"DInt", 'D', ValueKind::Signed},
    {"Real", 'D', ValueKind::Real},
    {"Time", 'D', ValueKind::Time},
    {"Bool", 'X', ValueKind::Bit},
}};

const SiemensType* find_type(std::string_view name) {
    for (const SiemensType& type : kTypes) {
        if (name == type.name || name == upper_case(type.name)) {
            return &type;
        }
    }
    return nullptr;
}

bool is_unit(std::string_view name) {
    for (std::string_view unit : kUnits) {
        if (name == unit) {
            return true;
        }
    }
    return false;
}

// The last value given for `key`, if any.
const std::string* option(const LineFields& fields, std::string_view key) {
    const std::string* value = nullptr;
    for (const OptionField& field : fields.options) {
        if (field.key == key) {
            value = &field.value;
        }
    }
    return value;
}

// The format of a line without options: the type keywords and today's unit rules.
VariableFormat plain_format(std::string_view item) {
    VariableFormat format;
    const char size_letter = item.size() > 1 ? item[1] : ' ';
    const std::size_t semicolon = item.find(';');
    if (size_letter == 'X') {
        format.kind = ValueKind::Bit;
        format.type_name = "Bool";
        format.unit = semicolon == std::string_view::npos ? std::string("State")
                                                          : std::string(item.substr(semicolon + 1));
        return format;
    }
    const DataType type = choose_type(item, size_letter);
    format.type_name = std::string(data_type_name(type));
    switch (type) {
        case DataType::Int:
            format.kind = ValueKind::Unsigned;
            break;
        case DataType::DInt:
            format.kind = ValueKind::Signed;
            break;
        case DataType::Bcd:
            format.kind = ValueKind::Bcd;
            break;
        case DataType::Real:
            format.kind = ValueKind::Real;
            format.settings.is_float = true;
            break;
    }
    format.unit = name_channel(item, type, -1, "").unit;
    return format;
}

uint32_t unsigned_of(const uint8_t* bytes, std::size_t size) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

int64_t signed_of(const uint8_t* bytes, std::size_t size) {
    const auto value = static_cast<int64_t>(unsigned_of(bytes, size));
    const int64_t sign_bit = int64_t{1} << (8 * size - 1);
    return value >= sign_bit ? value - 2 * sign_bit : value;
}

// The decoded value, or nothing for an invalid BCD or S5Time digit.
std::optional<Decimal> decoded(ValueKind kind, const uint8_t* bytes, std::size_t size, int bit) {
    switch (kind) {
        case ValueKind::Unsigned:
            return decimal_from_int(unsigned_of(bytes, size));
        case ValueKind::Signed:
            return decimal_from_int(signed_of(bytes, size));
        case ValueKind::Time:
            return decimal_from_int(signed_of(bytes, 4), 3);  // milliseconds
        case ValueKind::Bit:
            return decimal_from_int((bytes[0] >> bit) & 1);
        case ValueKind::Bcd: {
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
        case ValueKind::S5Time: {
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
        case ValueKind::Real:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::string_view fields_of(std::string_view text) {
    const std::size_t semicolon = text.find(';');
    return semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon);
}

bool is_option_key(std::string_view key) {
    for (std::string_view known : kOptionKeys) {
        if (key == known) {
            return true;
        }
    }
    return false;
}

LineFields split_fields(std::string_view fields) {
    LineFields out;
    if (fields.empty()) {
        return out;
    }
    fields.remove_prefix(1);  // the ";" that ends the name
    for (;;) {
        const std::size_t end = fields.find(';');
        const std::string_view field = fields.substr(0, end);
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos && is_option_key(field.substr(0, equals))) {
            out.options.push_back(
                {std::string(field.substr(0, equals)), trim(field.substr(equals + 1))});
        } else {
            out.others.emplace_back(field);
        }
        if (end == std::string_view::npos) {
            break;
        }
        fields.remove_prefix(end + 1);
    }
    return out;
}

FormatResult variable_format(std::string_view item, std::string_view option_text) {
    const LineFields given = split_fields(option_text.empty() ? fields_of(item) : option_text);
    if (given.options.empty()) {
        return {plain_format(item), {}};
    }
    // The unit and the type keywords come from the selected variable, options taken out.
    const LineFields kept = split_fields(fields_of(item));
    VariableFormat format;
    format.has_options = true;
    auto invalid = [](std::string_view key, const std::string& value) {
        return FormatResult{std::nullopt, "option " + std::string(key) + "=" + value + " invalid"};
    };
    const char size_letter = item.size() > 1 ? item[1] : ' ';
    if (const std::string* type_text = option(given, "Type")) {
        const SiemensType* type = find_type(*type_text);
        if (type == nullptr) {
            return invalid("Type", *type_text);
        }
        if (type->size_letter != size_letter) {
            return {std::nullopt, "type " + *type_text + " does not fit its size"};
        }
        format.kind = type->kind;
        format.type_name = std::string(type->name);
    } else {
        std::string text(before_first(item, ';'));
        for (const std::string& field : kept.others) {
            text += ";" + field;
        }
        const VariableFormat plain = plain_format(text);
        format.kind = plain.kind;
        format.type_name = plain.type_name;
    }
    for (const char* key : {"Scale", "Offset"}) {
        if (const std::string* text = option(given, key)) {
            auto number = parse_decimal(*text);
            if (!number) {
                return invalid(key, *text);
            }
            (std::string_view(key) == "Scale" ? format.scale : format.offset) = std::move(number);
        }
    }
    if (const std::string* unit = option(given, "Unit")) {
        if (!is_unit(*unit)) {
            return invalid("Unit", *unit);
        }
        if (*unit != "Custom") {
            format.settings.unit_kind = *unit;
        }
    }
    ChannelSettings& settings = format.settings;
    const auto fields = channel_setting_fields(settings);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [key, target] = fields[i];
        const std::string* text = option(given, key);
        if (text == nullptr) {
            continue;
        }
        if (i < kLimitNumbers) {
            if (!parse_decimal(*text)) {
                return invalid(key, *text);
            }
            *target = *text;  // written as given
        } else if (!text->empty()) {
            *target = *text;  // an empty text counts as not given: PRTG would show it empty
        }
    }
    if (!kept.others.empty()) {
        format.unit = kept.others.front();
    }
    settings.is_float = format.kind == ValueKind::Real || format.kind == ValueKind::Time ||
                        format.kind == ValueKind::S5Time || format.scale || format.offset;
    return {std::move(format), {}};
}

std::string value_text(const VariableFormat& format, const uint8_t* bytes, std::size_t size,
                       int bit) {
    const bool scaled = format.scale || format.offset;
    if (format.kind == ValueKind::Real) {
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
