// The command line: leading options, then a command (--check, --probe, --serve, --help) or a
// scan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/setup.h"

namespace pelorin {

// What the leading options ask of one run.
struct Invocation {
    std::optional<InstallKind> kind;  // --kind NAME: the flavour, over the installation's
    std::optional<std::string> dir;   // --dir DIR: the start directory, for the current one
    // A --kind with a missing or unknown name, a --dir without its value, or either twice:
    // error 1005 once the run knows its flavour.
    bool invalid = false;
    std::vector<std::string> rest;  // the arguments after the leading options
};

// Takes `--kind NAME` and `--dir DIR` from the front of `arguments`, in any order.
Invocation take_leading_options(const std::vector<std::string>& arguments);

// The whole program: leading options, then --help, --check, --probe, --serve or a scan. The
// exit code.
int run_command(Environment& env, const std::vector<std::string>& arguments);

}  // namespace pelorin
