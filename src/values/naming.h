// Channel names and the units of lines without options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "values/decode.h"

namespace pelorin {

struct ChannelNaming {
    std::string name;
    std::string unit;
};

// Channel name and unit of a byte, word or double word.
ChannelNaming name_channel(std::string_view item, DataType type, int32_t block,
                           std::string_view block_prefix);
// Channel name and unit of a bit.
ChannelNaming name_bit_channel(std::string_view item, int32_t block, std::string_view block_prefix);

// The channel name of selected variable `item` when the request names data block `block`
// (-1: none).
std::string channel_name(std::string_view item, int32_t block);

// A channel name taken apart once, for everything that shows its parts: the address before its
// first ":" (the whole name without one), and the label behind that ":" and one blank.
struct ChannelParts {
    std::string address;
    std::string label;
};
ChannelParts channel_parts(std::string_view name);

}  // namespace pelorin
