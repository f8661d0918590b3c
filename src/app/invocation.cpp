// The leading options and the choice of command.
#include "app/invocation.h"

#include "app/check.h"
#include "app/probe.h"
#include "app/run.h"
#ifndef _WIN32
#include "app/serve.h"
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
    if (!rest.empty() && rest[0] == "--serve") {
        invocation.rest.erase(invocation.rest.begin());
#ifdef _WIN32
        write_line(env, "--serve is not offered on Windows");
        return 2;
#else
        return serve(env, invocation);
#endif
    }
    return run(env, invocation);
}

}  // namespace pelorin
