// The web configuration at work in the scan server: the TLS context each connection takes, the
// login each request but /-/healthy needs, and the file read again on SIGHUP. Linux only, as
// the server.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serve/authenticator.h"
#include "serve/http_server.h"

namespace pelorin {

class WebAccess {
  public:
    explicit WebAccess(AuthOptions options = {});

    // Reads the file at start; false with the reason, the file and line named.
    bool start(const std::string& path, std::string* why);
    // Reads the file again; a file that cannot be taken leaves the one in force, and the line
    // logged says why. Whether TLS is on is fixed at start: a change to it needs a restart.
    void reload();

    bool started() const { return !path_.empty(); }
    // The context in force; none for plain HTTP.
    std::shared_ptr<const TlsContext> tls() const;
    bool uses_tls() const { return uses_tls_; }
    // None when the request may go on; else the answer that refuses it, before any scan.
    std::optional<HttpAnswer> refusal(const HttpRequest& request) const;

  private:
    // The TLS context of `config`, none without TLS; false when its files cannot be used.
    static bool context_of(const WebConfig& config, std::shared_ptr<const TlsContext>* made,
                           std::string* why);

    std::string path_;
    WebConfigHolder holder_;
    bool uses_tls_ = false;
    mutable std::mutex mutex_;
    std::shared_ptr<const TlsContext> tls_;
};

}  // namespace pelorin
