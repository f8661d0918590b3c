// Address parsing of selected variables.
#include "values/address.h"

#include "core/text.h"

namespace pelorin {

int32_t read_size(char size_letter) {
    switch (size_letter) {
        case 'B':
        case 'X':
            return 1;
        case 'W':
            return 2;
        case 'D':
            return 4;
        default:
            return 0;
    }
}

bool is_area_letter(char c) {
    return c == 'E' || c == 'A' || c == 'M' || c == 'D';
}

bool parse_address(std::string_view item, std::string_view shown, int32_t* address,
                   std::string* err) {
    const auto invalid = [&](const char* what) {
        *err = std::string(what) + std::string(shown) + (what[0] == 'b' ? " above 7" : " invalid");
        return false;
    };
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos || item.size() < 2) {
        return invalid("address ");
    }
    std::string_view text = item.substr(2, colon - 2);
    if (item[1] == 'X') {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || text.size() != dot + 2 || !is_digit(text[dot + 1])) {
            return invalid("address ");
        }
        if (text[dot + 1] > '7') {
            return invalid("bit ");
        }
        text = text.substr(0, dot);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return invalid("address ");
    }
    const auto value = parse_int32(text);
    if (!value || *value > kMaxByteAddress) {
        *err = "address " + std::string(shown) + " above 65535";
        return false;
    }
    *address = *value;
    return true;
}

}  // namespace pelorin
