// Lines on standard error for a long-lived process, as the scan server logs. Linux only.
#pragma once

#include <string>

namespace pelorin {

// One line on standard error, whole even when threads write at once.
void write_error_line(const std::string& line);

// The time now, UTC, as 2006-01-02T15:04:05.000Z.
std::string utc_timestamp();

}  // namespace pelorin
