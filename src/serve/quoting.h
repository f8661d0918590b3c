// A text of a client or of a file in quotes for the server's log, so that no byte of it can
// break the line or pass for another field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin {

struct Quoting {
    // '"' and '\' behind a backslash, each control character and DEL as '?': a scan's fields.
    // Else each control character but TAB as a blank, the rest as it is: a file's text in a
    // message.
    bool escaped = true;
    // Longer texts are cut there, "..." before the closing quote.
    std::size_t shown = std::string::npos;
};

std::string quoted(std::string_view text, const Quoting& how = {});

}  // namespace pelorin
