// The leading options and the choice of command.
#include "app/invocation.h"

#include <algorithm>

#include "app/check.h"
#include "app/probe.h"
#include "app/run.h"
#ifndef _WIN32
#include "app/import_command.h"
#include "app/serve_command.h"
#include "platform/error_line.h"
#endif
#include "output/flavours.h"
#include "output/lines.h"

namespace pelorin {

Invocation take_leading_options(const std::vector<std::string>& arguments) {
    Invocation invocation;
    std::size_t i = 0;
    bool kind_seen = false;
    while (i < arguments.size() && (arguments[i] == "--kind" || arguments[i] == "--dir")) {
        const bool is_kind = arguments[i] == "--kind";
        const bool has_value = i + 1 < arguments.size();
        if (is_kind) {
            invocation.invalid = invocation.invalid || kind_seen;
            kind_seen = true;
            const auto kind = has_value ? kind_named(arguments[i + 1]) : std::nullopt;
            if (kind && !invocation.kind) {
                invocation.kind = kind;
            } else if (!kind) {
                invocation.invalid = true;
            }
        } else {
            invocation.invalid = invocation.invalid || invocation.dir.has_value() || !has_value;
            if (has_value && !invocation.dir) {
                invocation.dir = arguments[i + 1];
            }
        }
        i += has_value ? 2 : 1;
    }
    invocation.rest.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return invocation;
}

int run_command(Environment& env, const std::vector<std::string>& arguments) {
    Invocation invocation = take_leading_options(arguments);
    const std::vector<std::string>& rest = invocation.rest;
    if (!rest.empty() && rest[0] == "--help") {
        env.write_output(usage_text());
        return 0;
    }
    if (!rest.empty() && rest[0] == "--check") {
        invocation.rest.erase(invocation.rest.begin());
        return check_profile(env, invocation);
    }
    if (!rest.empty() && rest[0] == "--probe") {
        invocation.rest.erase(invocation.rest.begin());
        return probe(env, invocation);
    }
#ifdef _WIN32
    if (!rest.empty() && (rest[0] == "--serve" || rest[0] == "--import")) {
        write_line(env, rest[0] + " is not offered on Windows");
        return 2;
    }
#else
    if (!rest.empty() && rest[0] == "--import") {
        return import_command(env, {rest.begin() + 1, rest.end()});
    }
    // The server's options may come before --serve, as the exporters take flags in any order.
    if (!rest.empty() && (rest[0] == "--serve" || is_web_config_option(rest[0]))) {
        const auto at = std::find(rest.begin(), rest.end(), "--serve");
        if (at == rest.end()) {
            write_error_line("pelorin: " + rest[0].substr(0, rest[0].find('=')) +
                             " is taken only with --serve");
            return 2;
        }
        invocation.rest.erase(at);
        return serve_command(env, invocation);
    }
#endif
    return run(env, invocation);
}

}  // namespace pelorin
