// The request line: which area, range or data block one run reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/setup.h"

namespace pelorin {

// Arguments 1 to 5 joined by single blanks; empty ones are skipped.
std::string join_request_line(const std::vector<std::string>& arguments);

// Sets db_number, start_address, end_address and area_code from the request
// line. False when a number in it is no signed 32-bit decimal integer.
bool parse_request(Request& request);

// The word the summary text shows.
std::string second_word(std::string_view request_line);

}  // namespace pelorin
