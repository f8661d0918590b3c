// The profile check: what a profile's author runs to see how the sensor will read
// the profile's variables, and what in it will not work. The monitor never runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/invocation.h"
#include "core/context.h"
#include "core/environment.h"

namespace pelorin {

// One variable line as the check and the probe list it.
struct Listed {
    std::size_t line;
    std::string item;  // the selected variable
    int32_t block;
    std::string fields;  // the whole line's fields, when the selected variable lost part of them
};

// Whether the arguments after the profile hold a request; without one, every variable line is
// taken.
bool has_request(const std::vector<std::string>& arguments);

// The selected variable that `line` gives for the request in `request`, or for the line's
// own area or block over every address when there is no request (`with_request` false).
// `scratch` is worked in and left changed.
std::optional<Listed> select_alone(RunContext& scratch, const RunContext& request,
                                   bool with_request, std::string_view line);

// The profile read once, as the check and the probe take it: the header values into `headers`,
// the line where each header key last stands, and the variable lines as select_alone gives
// them for `request`.
struct ProfileListing {
    std::vector<Listed> variables;
    std::map<std::string, std::size_t> header_lines;
};
ProfileListing list_profile(LineSource& source, RunContext& headers, const RunContext& request,
                            bool with_request);

// `invocation.rest`: the profile, then the request, as for a run. Prints the variables and the
// problems; 0 when there is none, 1 when there is one or a run would end with a start error.
int check_profile(Environment& env, const Invocation& invocation);

// What `pelorin --help` prints.
std::string usage_text();

}  // namespace pelorin
