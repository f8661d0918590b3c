// Reads the profile: header values, and every line to the selection.
#include "profile/profile.h"

#include <string>

namespace pelorin {

void read_profile(LineSource& source, ProfileHeader& header, SelectionState& selection) {
    std::string line;
    while (source.next(line)) {
        take_header(header, line, selection.lines_offered + 1);
        select_line(selection, line);
    }
}

}  // namespace pelorin
