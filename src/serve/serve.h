// `pelorin --serve ADDRESS:PORT`: the scans of the installation over HTTP, one kept connection
// per controller, until SIGTERM or SIGINT.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/invocation.h"
#include "core/environment.h"
#include "serve/http_server.h"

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

// The server's answers in-process, without a listening socket: what `serve` answers over HTTP,
// for tests that hold its documents beside the run's.
class ScanServer {
  public:
    ScanServer(Environment& env, const Invocation& invocation);
    ~ScanServer();
    ScanServer(const ScanServer&) = delete;
    ScanServer& operator=(const ScanServer&) = delete;

    HttpAnswer answer(const HttpRequest& request);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace pelorin
