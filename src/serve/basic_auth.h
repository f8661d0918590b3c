// HTTP basic authentication's Authorization header (RFC 7617): "Basic " and the base64 of
// "user:password". Whatever a client sends reaches this parser, so it takes any bytes.
#pragma once

#include <string>
#include <string_view>

namespace pelorin {

// The user and password of a header value. False for another scheme, a value longer than
// kMaxAuthorization, text that is not base64 with its padding, no colon, or a NUL byte.
// The scheme's name is matched without regard to case; the user ends at the first colon.
bool parse_basic_authorization(std::string_view value, std::string* user, std::string* password);

// Standard base64 (RFC 4648, "+" and "/", "=" padding to a multiple of four characters).
bool decode_base64(std::string_view text, std::string* bytes);

constexpr std::size_t kMaxAuthorization = 4096;

}  // namespace pelorin
