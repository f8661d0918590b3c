// Channel names: the address as the profile writes it, then the profile's text.
#include "values/naming.h"

#include "core/text.h"

namespace pelorin {

ChannelNaming name_channel(std::string_view item, DataType type, int32_t block,
                           std::string_view block_prefix) {
    std::string name(item);
    std::string unit(data_type_name(type));
    const std::size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) {
        unit = std::string(before_first(std::string_view(name).substr(semicolon + 1), ';'));
        name.resize(semicolon);
    }
    if (block != -1 && !name.empty()) {
        name.erase(0, 1);
    }
    return {std::string(block_prefix) + name, unit};
}

ChannelNaming name_bit_channel(std::string_view item, int32_t block,
                               std::string_view block_prefix) {
    std::string name(before_first(item, ';'));
    const std::size_t semicolon = item.find(';');
    // A bit's unit keeps any further ";": it is everything behind the first.
    std::string unit =
        semicolon == std::string_view::npos ? "State" : std::string(item.substr(semicolon + 1));
    if (block == -1 && name.size() > 1 && name[1] == 'X') {
        name.erase(1, 1);
    }
    if (block != -1 && !name.empty()) {
        name.erase(0, 1);
    }
    return {std::string(block_prefix) + name, unit};
}

std::string channel_name(std::string_view item, int32_t block) {
    const std::string block_prefix =
        !item.empty() && item[0] == 'D' ? "DB" + std::to_string(block) + ".DB" : std::string();
    if (item.size() > 1 && item[1] == 'X') {
        return name_bit_channel(item, block, block_prefix).name;
    }
    return name_channel(item, DataType::kInt, block, block_prefix).name;
}

ChannelParts channel_parts(std::string_view name) {
    const std::size_t colon = name.find(':');
    ChannelParts parts{std::string(name.substr(0, colon)), std::string()};
    if (colon != std::string_view::npos) {
        parts.label = std::string(name.substr(colon + (name.compare(colon, 2, ": ") == 0 ? 2 : 1)));
    }
    return parts;
}

}  // namespace pelorin
