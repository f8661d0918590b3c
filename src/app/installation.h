// The installation search: the installation directory and its kind; the library beside the
// program; the texts of the start errors.
#pragma once

#include <string>
#include <string_view>

#include "app/invocation.h"
#include "core/environment.h"
#include "core/s7_api.h"
#include "core/setup.h"

namespace pelorin {

// What belongs to the installation: where it is and its kind. A server keeps it for all scans.
struct Installation {
    std::string start_dir;
    std::string install_dir;
    InstallKind install_kind = InstallKind::kPrtg;
};

enum class StartProblem {
    kNoPathFile,         // 1002
    kBasePathInvalid,    // 1003
    kNoInstallation,     // 1004
    kRequestInvalid,     // 1005
    kProfileMissing,     // 1006
    kProfileUnreadable,  // 1006
    kProfileInvalid,     // 1007
    kLibraryMissing,     // 1009
};

struct StartError {
    StartProblem problem = StartProblem::kRequestInvalid;
    std::string message;  // the whole text a command writes
};

// The start error of `problem`; `detail` is the path its text names, where it names one.
StartError start_error(StartProblem problem, std::string_view detail = {});

// Finds the installation directory and its kind, from `installation->start_dir` or under the
// base path. False with `err` set when there is none.
bool locate_installation(Environment& env, Installation* installation, StartError* err);

// Whether a profile name stays inside the installation directory.
bool stays_inside(const std::string& name);

// The S7 library from the program's own directory; null with `err` set when it or one of its
// functions cannot be loaded.
const S7Api* load_library(Environment& env, StartError* err);

}  // namespace pelorin
