// Small text helpers shared by every part of the run. Texts are 8-bit strings;
// positions in comments count from 1, as the profile and request syntax does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace pelorin {

// Many values are cut out as at most this many characters.
constexpr std::size_t kMaxText = 99;

// Removes every character below 33 (blank and control characters) from both ends.
std::string trim(std::string_view text);

// At most `count` characters from zero-based `from` on; empty when `from` lies beyond the end.
std::string_view cut(std::string_view text, std::size_t from, std::size_t count = kMaxText);

// Control characters other than tab become blanks: a NUL or a stray CR in an inserted text
// would break the document or the line structure a monitor reads.
void blank_controls(std::string& text);

// The text with a to z made upper case; other bytes stay as they are.
std::string upper_case(std::string_view text);

bool contains(std::string_view text, std::string_view part);
bool starts_with(std::string_view text, std::string_view prefix);

// A signed decimal integer in the 32-bit range: optional sign, then digits only.
std::optional<int32_t> parse_int32(std::string_view text);

bool is_digit(char c);

// The value of a four-digit hex text with an optional leading "$"; 0 when
// the text has other than four digits.
int hex4_value(std::string_view text);

// Text before the first `separator`, or the whole text when there is none.
std::string_view before_first(std::string_view text, char separator);

// The text as valid UTF-8, for consumers that reject anything else: valid sequences are kept,
// any other byte is read as Windows-1252 (the five bytes it leaves undefined become U+FFFD).
// With `cut_at_end`, the text was cut by a length rule, and a sequence that the cut split at
// its end is dropped whole rather than read as Windows-1252.
std::string utf8_text(std::string_view text, bool cut_at_end = false);

}  // namespace pelorin
