// Turning the bytes of one variable into its value text, data type, channel
// name and unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin {

enum class DataType { Int, Bcd, DInt, Real };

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

// The value of a hex image of 2, 4 or 8 digits, by type.
std::string integer_text(std::string_view hex_image, DataType type);

struct ChannelNaming {
    std::string name;
    std::string unit;
};

// Channel name and unit of a byte, word or double word.
ChannelNaming name_channel(std::string_view item, DataType type, int32_t block,
                           std::string_view block_prefix);
// Channel name and unit of a bit.
ChannelNaming name_bit_channel(std::string_view item, int32_t block, std::string_view block_prefix);

// The bit image of a byte, least significant bit first.
std::string bit_image(uint8_t byte);

}  // namespace pelorin
