// The probe: one connection to the controller, step by step, for a person who asks why a
// controller does not answer. The monitor never runs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/invocation.h"
#include "core/environment.h"

namespace pelorin {

// `invocation.rest`: the profile, then the request, as for a run; without a request every
// variable line. Reads only, writes no trace, prints plain text lines on standard output.
// 0 when every step worked, 1 when the connection or a variable failed, 2 after a start error.
int probe(Environment& env, const Invocation& invocation);

// The advice for a failed call: by the library's result code when `text` is the library's own
// text for it, else by the text of another library; none when neither is known. `on_block`:
// the call read a data block. `port`: the controller's port, as the connection used it.
std::optional<std::string> probe_hint(int code, std::string_view text, bool on_block,
                                      std::string_view port);

}  // namespace pelorin
