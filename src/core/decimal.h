// Exact decimal numbers for scaling: a scaled value must read 21.5, never
// 21.500000000000004, and the 32-bit Windows build has no 128-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// Sign, decimal digits (most significant first) and how many of them stand behind the point.
struct Decimal {
    bool negative = false;
    std::string digits = "0";
    std::size_t places = 0;
};

// Numbers of scales, offsets and limits carry at most this many significant digits.
constexpr std::size_t kMaxSignificantDigits = 15;

// An optional "-", digits, optionally "." and digits; no exponent, no "5." or ".5",
// at most 15 significant digits.
std::optional<Decimal> parse_decimal(std::string_view text);

// `value` divided by 10 to the power `places`.
Decimal decimal_from_int(int64_t value, std::size_t places = 0);

Decimal multiply(const Decimal& a, const Decimal& b);
Decimal add(const Decimal& a, const Decimal& b);

// Fixed notation: no trailing zeros behind the point, no point for a whole number, no "-0".
std::string decimal_text(const Decimal& number);

double decimal_to_double(const Decimal& number);

}  // namespace pelorin
