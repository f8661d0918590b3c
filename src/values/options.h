// Variable options: "Key=value" fields of a variable line that choose a Siemens
// data type, scale the value and carry PRTG's channel settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/decimal.h"

namespace pelorin {

// How the bytes of a variable become its value.
enum class ValueKind { kUnsigned, kSigned, kBcd, kReal, kTime, kS5Time, kBit };

struct OptionField {
    std::string key;
    std::string value;  // blanks trimmed
};

// The fields behind the name (the text up to the first ";"), split into options and the
// others, which read as without options.
struct LineFields {
    std::vector<OptionField> options;
    std::vector<std::string> others;
};

// `fields` is the text from the first ";" on; empty when there is none.
LineFields split_fields(std::string_view fields);

// The text of `text` from its first ";" on; empty when it has none.
std::string_view fields_of(std::string_view text);

// Whether `key` names an option.
bool is_option_key(std::string_view key);

// Everything a variable's text says about reading and reporting it.
struct VariableFormat {
    bool has_options = false;
    ValueKind kind = ValueKind::kUnsigned;
    std::string type_name;  // as TIA Portal spells it: "Word", "UDInt", ...; "Bool" for a bit
    std::string unit;       // the unit text; empty: no unit
    // Whether the unit runs to the end of the selected variable's text, where the selection may
    // have cut its line.
    bool unit_at_end = false;
    std::optional<Decimal> scale;
    std::optional<Decimal> offset;
    ChannelSettings settings;
};

// The format of selected variable `item` into `format`. `option_text` is the whole line's text
// from its first ";" on, when the selected variable lost part of it; otherwise `item` is read
// alone. False with `err` set ("option KEY=VALUE invalid", "type T does not fit its size").
bool variable_format(std::string_view item, std::string_view option_text, VariableFormat* format,
                     std::string* err);

}  // namespace pelorin
