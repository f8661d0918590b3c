// The address of a selected variable: its area, size and byte (and bit) address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin {

// Areas and data blocks that PUT/GET reaches end at this byte.
constexpr int32_t kMaxByteAddress = 65535;

// The byte address of a selected variable: decimal digits before the first ":", for a bit
// followed by "." and one bit digit 0 to 7. False with `err` set, naming the address as
// `shown` writes it: "address MW1x invalid", "address MW70000 above 65535", "bit M1.8 above 7".
bool parse_address(std::string_view item, std::string_view shown, int32_t* address,
                   std::string* err);

// Bytes read for a size letter: B and X one, W two, D four; 0 for any other letter.
int32_t read_size(char size_letter);

// E inputs, A outputs, M merkers, D the requested data block.
bool is_area_letter(char c);

}  // namespace pelorin
