// The HTTP side of the server, on POSIX: cpp-httplib under limits of our own and the signals
// that stop it. The one place where the server is made, so that a TLS server and an
// authentication check can join it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_line.h"
#include "serve/tls_context.h"

namespace pelorin {

struct HttpRequest {
    std::string path;                            // decoded
    std::string query;                           // as sent, after the "?"
    std::map<std::string, std::string> headers;  // names in lower case; the last of a name
    int64_t waited_ms = 0;                       // since the request's head was whole
};

struct HttpAnswer {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    HttpAnswer() = default;
    HttpAnswer(int status_code, std::string type, std::string text, Headers more = {})
        : status(status_code),
          content_type(std::move(type)),
          body(std::move(text)),
          headers(std::move(more)) {}

    int status = 200;
    std::string content_type;
    std::string body;
    Headers headers;  // besides the content type
};

struct HttpLimits {
    // The whole request head, request line and header lines, within one deadline from its
    // first byte, whatever the pace of its bytes.
    std::size_t head_bytes = std::size_t{16} * 1024;
    std::size_t request_line_bytes = std::size_t{8} * 1024;
    int head_ms = 10000;
    // The wait for the next request on a kept-alive connection, and the requests one carries.
    int keep_alive_ms = 5000;
    int keep_alive_requests = 100;
    // One thread per open connection up to this many; beyond, connections wait for a thread.
    std::size_t connection_threads = 1024;
};

struct HttpHooks {
    // The answer to each GET request whose head was whole in time.
    std::function<HttpAnswer(const HttpRequest&)> answer;
    // Every status answered, those of requests refused before the handler included.
    std::function<void(int status)> answered;
    // Called about once a second while the server runs.
    std::function<void()> housekeeping;
    // The TLS context for each connection as it arrives; none (or an empty hook): plain HTTP.
    std::function<std::shared_ptr<const TlsContext>()> tls;
    // Called on each SIGHUP; without it SIGHUP keeps its default action.
    std::function<void()> reload;
    // A line for the server's log about a connection that ended before its first request, as
    // a failed TLS handshake does.
    std::function<void(const std::string&)> note;
};

// Answers on `host`:`port` until SIGTERM or SIGINT. Once stopped, no new connection is taken
// and every request in flight is answered whole before this returns. Call it before any other
// thread exists: the signals are taken from every thread. Under TLS the handshake counts within
// the first request head's deadline. False with `why` when the address
// cannot be had.
bool serve_http(const std::string& host, int port, const HttpLimits& limits, const HttpHooks& hooks,
                std::string* why);

}  // namespace pelorin
