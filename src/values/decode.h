// The one decoder of every variable line, with or without options: bytes in, value text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/options.h"

namespace pelorin {

// The types a line without options names by keyword.
enum class DataType { kInt, kBcd, kDInt, kReal };

// The keyword's spelling, which a line without ";" shows as its unit.
std::string_view data_type_name(DataType type);

// The type a selected variable asks for, by its size letter "B", "W" or "D".
DataType choose_type(std::string_view item, char size_letter);

float real_from_bytes(const uint8_t bytes[4]);
// The value text of a Real: fixed notation, 15 significant digits, then cut
// to three decimals; "-1" for a signalling not-a-number.
std::string real_text(const uint8_t bytes[4]);
// The same text for any double: infinities, not-a-numbers, zero, and the rest in fixed
// notation of 15 significant digits cut to three decimals.
std::string double_text(double value);

// The value of an unscaled whole-number format (unsigned, signed, a bit) straight from its
// bytes, whose text is its decimal digits; none for any other format.
std::optional<int64_t> whole_value(const VariableFormat& format, const uint8_t* bytes,
                                   std::size_t size, int bit);

// The value text of a variable by its format, from the bytes read (1, 2 or 4) and, for a bit,
// its bit number.
std::string value_text(const VariableFormat& format, const uint8_t* bytes, std::size_t size,
                       int bit);

}  // namespace pelorin
