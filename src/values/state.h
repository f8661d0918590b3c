// The controller's operating state as a channel.
#pragma once

#include <string>
#include <string_view>

#include "core/channel.h"

namespace pelorin {

// "RUN", "STOP" or "unknown".
std::string_view cpu_state_text(int status);

// The state channel: its value the status number, its state text where a unit stands, and
// PRTG's lookup that shows the number as a state.
Channel cpu_state_channel(int status);

// The state channel when the state was not read; `message` is its error entry.
Channel unread_cpu_state(ReadState state, std::string message);

}  // namespace pelorin
