// The request line: joined from the arguments, its keywords and values, its second word.
#include "app/request.h"

#include "core/text.h"

namespace pelorin {

std::string join_request_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size() && i < 5; ++i) {
        if (!arguments[i].empty()) {
            line += ' ';
            line = trim(line.append(arguments[i]));
        }
    }
    return line;
}

namespace {

// The value behind `keyword` up to the next comma or the end of the line.
std::string_view comma_value(std::string_view line, std::size_t keyword_end) {
    return before_first(cut(line, keyword_end), ',');
}

// Sets `field` from the value behind `keyword`, if the keyword is there.
bool take_number(std::string_view line, std::string_view keyword, bool blank_ends, int32_t& field) {
    const std::size_t at = line.find(keyword);
    if (at == std::string_view::npos) {
        return true;
    }
    std::string_view value = comma_value(line, at + keyword.size());
    if (blank_ends) {
        value = before_first(value, ' ');
    }
    const auto number = parse_int32(value);
    if (!number) {
        return false;
    }
    field = *number;
    return true;
}

}  // namespace

bool parse_request(Request& request) {
    const std::string_view line = request.request_line;
    request.db_number = -1;
    request.start_address = 0;
    request.end_address = 1;
    const bool numbers_valid = take_number(line, "DBase=", false, request.db_number) &&
                               take_number(line, ",Strt=", false, request.start_address) &&
                               take_number(line, ",To=", true, request.end_address);

    request.area_code.clear();
    if (contains(line, " Input,")) {
        request.area_code = "Ex";
    }
    if (contains(line, " Output,")) {
        request.area_code = "Ax";
    }
    if (contains(line, " Merkers,")) {
        request.area_code = "Mx";
    }
    if (contains(line, " DBase=")) {
        request.area_code = "Dx";
    }
    return numbers_valid;
}

std::string second_word(std::string_view request_line) {
    const std::size_t blank = request_line.find(' ');
    const std::string_view rest =
        blank == std::string_view::npos ? cut(request_line, 0) : cut(request_line, blank + 1);
    return std::string(before_first(rest, ' '));
}

}  // namespace pelorin
