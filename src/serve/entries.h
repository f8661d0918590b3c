// The one check that a name from a client stays inside the installation directory, and the
// profiles listed by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Whether `name` names an entry of `dir` that a request may reach: a plain file name (not empty,
// no separator, no "." or "..", no NUL) and, when `dir` is given, no symbolic link whose target
// lies outside `dir`. An entry that does not exist passes: the start tells it is missing.
// Without `dir` the name alone is judged, before anything touches the file system.
bool entry_stays_inside(std::string_view name, const std::optional<std::string>& dir = {});

// The names of the regular files in `dir` ending in ".prf" (any case) that stay inside it,
// sorted; none beginning with ".".
std::vector<std::string> profile_names(const std::string& dir);

}  // namespace pelorin
