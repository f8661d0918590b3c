// Variable options: which fields are options, the types they name, and the value
// of a variable by type, scale and offset.
#include "values/options.h"

#include <array>

#include "core/text.h"
#include "values/decode.h"
#include "values/naming.h"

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
    {"Byte", 'B', ValueKind::kUnsigned},
    {"USInt", 'B', ValueKind::kUnsigned},
    {"SInt", 'B', ValueKind::kSigned},
    {"Word", 'W', ValueKind::kUnsigned},
    {"UInt", 'W', ValueKind::kUnsigned},
    {"Int", 'W', ValueKind::kSigned},
    {"S5Time", 'W', ValueKind::kS5Time},
    {"DWord", 'D', ValueKind::kUnsigned},
    {"UDInt", 'D', ValueKind::kUnsigned},
    {"DInt", 'D', ValueKind::kSigned},
    {"Real", 'D', ValueKind::kReal},
    {"Time", 'D', ValueKind::kTime},
    {"Bool", 'X', ValueKind::kBit},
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

// The format of a line without options: the type keywords and the unit rules of such lines.
VariableFormat plain_format(std::string_view item) {
    VariableFormat format;
    const char size_letter = item.size() > 1 ? item[1] : ' ';
    const std::size_t semicolon = item.find(';');
    if (size_letter == 'X') {
        format.kind = ValueKind::kBit;
        format.type_name = "Bool";
        format.unit = semicolon == std::string_view::npos ? std::string("State")
                                                          : std::string(item.substr(semicolon + 1));
        format.unit_at_end = semicolon != std::string_view::npos;
        return format;
    }
    const DataType type = choose_type(item, size_letter);
    switch (type) {
        case DataType::kInt:
            // Unsigned whatever the keyword says: the option's Int is the signed one.
            format.kind = ValueKind::kUnsigned;
            format.type_name = size_letter == 'B' ? "Byte" : "Word";
            break;
        case DataType::kDInt:
            format.kind = ValueKind::kSigned;
            format.type_name = "DInt";
            break;
        case DataType::kBcd:
            format.kind = ValueKind::kBcd;
            format.type_name = "Bcd";
            break;
        case DataType::kReal:
            format.kind = ValueKind::kReal;
            format.type_name = "Real";
            format.settings.is_float = true;
            break;
    }
    format.unit = name_channel(item, type, -1, "").unit;
    // The unit is the field behind the first ";": the last one when there is no other.
    format.unit_at_end =
        semicolon != std::string_view::npos && item.find(';', semicolon + 1) == std::string::npos;
    return format;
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

bool variable_format(std::string_view item, std::string_view option_text, VariableFormat* out,
                     std::string* err) {
    const LineFields given = split_fields(option_text.empty() ? fields_of(item) : option_text);
    if (given.options.empty()) {
        *out = plain_format(item);
        return true;
    }
    // The unit and the type keywords come from the selected variable, options taken out.
    const LineFields kept = split_fields(fields_of(item));
    VariableFormat format;
    format.has_options = true;
    auto invalid = [err](std::string_view key, const std::string& value) {
        *err = "option " + std::string(key) + "=" + value + " invalid";
        return false;
    };
    const char size_letter = item.size() > 1 ? item[1] : ' ';
    if (const std::string* type_text = option(given, "Type")) {
        const SiemensType* type = find_type(*type_text);
        if (type == nullptr) {
            return invalid("Type", *type_text);
        }
        if (type->size_letter != size_letter) {
            *err = "type " + *type_text + " does not fit its size";
            return false;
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
            auto number = parse_decimal(*text);
            if (!number) {
                return invalid(key, *text);
            }
            *target = Setting{*text, std::move(number)};  // written as given
        } else if (!text->empty()) {
            *target = Setting{*text, std::nullopt};  // empty: PRTG would show it empty
        }
    }
    if (!kept.others.empty()) {
        format.unit = kept.others.front();
        // The first field that is no option; the last one of the text when it is the only one
        // and no option follows it.
        format.unit_at_end =
            kept.others.size() == 1 && split_fields(item.substr(item.rfind(';'))).options.empty();
    }
    settings.is_float = format.kind == ValueKind::kReal || format.kind == ValueKind::kTime ||
                        format.kind == ValueKind::kS5Time || format.scale || format.offset;
    *out = std::move(format);
    return true;
}

}  // namespace pelorin
