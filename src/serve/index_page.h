// The server's index page: the installation, each profile's requests (one an area of its
// variables) with a link per kind, and a scrape configuration to copy.
#pragma once

#include <string>

#include "app/invocation.h"
#include "core/environment.h"
#include "serve/serve.h"

namespace pelorin {

class IndexPage {
  public:
    // `address`: the server's, for the scrape configuration; `tls`: it asks for HTTPS.
    IndexPage(Invocation invocation, ListenAddress address, bool tls)
        : invocation_(std::move(invocation)), address_(std::move(address)), tls_(tls) {}

    // The page as the installation and its profiles stand now, read through `env`.
    std::string text(Environment& env) const;

  private:
    Invocation invocation_;
    ListenAddress address_;
    bool tls_;
};

}  // namespace pelorin
