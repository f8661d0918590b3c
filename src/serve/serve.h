// `pelorin --serve ADDRESS:PORT`: the scans of the installation over HTTP, one kept connection
// per controller, until SIGTERM or SIGINT.
#pragma once

#include <optional>
#include <string>

#include "app/invocation.h"
#include "core/environment.h"

namespace pelorin {

// `invocation.rest`: the address to listen on. 0 once stopped by a signal; 2 when it could not
// start.
int serve(Environment& env, const Invocation& invocation);

// "HOST:PORT" or "[V6]:PORT" taken apart; none for anything else.
struct ListenAddress {
    std::string host;
    int port = 0;
};
std::optional<ListenAddress> listen_address(const std::string& text);

}  // namespace pelorin
