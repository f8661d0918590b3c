// The text of an engineering PC's export: UTF-8 when it is valid UTF-8, otherwise the Windows
// code page 1252 in which STEP 7 writes its files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin {

bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8: unchanged (less a leading byte order mark) when valid UTF-8, otherwise
// each byte read as Windows-1252. Never fails.
std::string text_as_utf8(std::string_view bytes);

// The text less blanks and control characters (below 33) at both ends. Cuts only ASCII, so
// valid UTF-8 stays valid.
std::string_view trim_blanks(std::string_view text);

// The text with a to z made upper case; other bytes, UTF-8 ones among them, stay.
std::string upper_ascii(std::string_view text);

// At most `count` characters of valid UTF-8 `text`, from its character `from` (both counted
// in code points); empty when `from` lies beyond the end.
std::string_view utf8_chars(std::string_view text, std::size_t from, std::size_t count);

}  // namespace pelorin
