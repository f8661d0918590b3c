// The installation search: the start directory, or the PRTG folders under the base path.
#include "app/installation.h"

#include <array>
#include <optional>

#include "app/request.h"
#include "core/text.h"
#include "output/flavours.h"
#include "platform/platform.h"

namespace pelorin {

namespace {

constexpr char kSep = platform::kPathSeparator;

// The kind recorded in a directory's Pelorin.Kind, if it is an installation directory.
std::optional<InstallKind> kind_of_directory(Environment& env, const std::string& directory) {
    const std::string marker = directory + kSep + "Pelorin.Kind";
    if (!env.is_file(marker)) {
        return std::nullopt;
    }
    const auto lines = env.open_lines(marker);
    std::string first;
    if (!lines || !lines->next(first)) {
        return std::nullopt;
    }
    return kind_named(trim(first));
}

// The PRTG installation folders under which the sensor may be installed.
std::array<std::string, 6> candidate_subdirectories() {
    auto joined = [](std::initializer_list<const char*> parts) {
        std::string path;
        for (const char* part : parts) {
            if (!path.empty()) {
                path += kSep;
            }
            path += part;
        }
        return path;
    };
    return {joined({"PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Custom Sensors", "ExeXml"}),
            joined({"Programme", "PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Program Files", "PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Program Files (x86)", "PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Programme (x86)", "PRTG Network Monitor", "Custom Sensors", "ExeXml"})};
}

// Finds install_dir and install_kind; the start error's message, or empty.
std::string locate_installation(RunContext& ctx) {
    if (const auto kind = kind_of_directory(ctx.env, ctx.start_dir)) {
        ctx.install_dir = ctx.start_dir;
        ctx.install_kind = *kind;
        return {};
    }
    ctx.install_kind = InstallKind::kPrtg;
    const std::string path_file = ctx.env.base_path_file();
    if (!ctx.env.is_file(path_file)) {
        return "Error 1002: File \"" + path_file + "\" not found";
    }
    std::string base_path = ctx.start_dir;
    if (const auto lines = ctx.env.open_lines(path_file)) {
        std::string line;
        while (lines->next(line)) {
            base_path = line;
        }
    }
    if (!platform::base_path_accepted(base_path)) {
        return "Error 1003: Invalid Path within Prtg_Path.Txt found";
    }
    if (base_path.back() != kSep) {
        base_path += kSep;
    }
    for (const std::string& subdirectory : candidate_subdirectories()) {
        const std::string candidate = base_path + subdirectory;
        if (kind_of_directory(ctx.env, candidate) == InstallKind::kPrtg) {
            ctx.install_dir = candidate;
            return {};
        }
    }
    return "Error 1004: Invalid Starting-Path - ";
}

// A profile name must not lead out of the installation directory.
bool stays_inside(const std::string& name) {
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(begin, end - begin, "..") == 0) {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

}  // namespace

std::string find_profile(RunContext& ctx, const Invocation& invocation) {
    const std::vector<std::string>& arguments = invocation.rest;
    ctx.start_dir = invocation.dir ? *invocation.dir : ctx.env.current_directory();
    ctx.request_line = join_request_line(arguments);
    ctx.profile_name = arguments.empty() ? std::string() : arguments[0];
    ctx.request = arguments.size() < 2 ? std::string() : arguments[1];
    std::string error = locate_installation(ctx);
    if (invocation.kind) {
        ctx.install_kind = *invocation.kind;
    }
    if (!error.empty()) {
        return error;
    }
    // Known now: the flavour to tell it in.
    if (invocation.invalid) {
        return "Error 1005: Request Parameters invalid...";
    }
    const std::string profile_name = arguments.empty() ? std::string() : arguments[0];
    ctx.profile_path = ctx.install_dir + kSep + profile_name;
    if (!stays_inside(profile_name) || !ctx.env.is_file(ctx.profile_path)) {
        return "Error 1006: Profile " + ctx.profile_path + " missing...";
    }
    return {};
}

std::string load_library(RunContext& ctx) {
    const std::string library_path =
        ctx.env.program_directory() + kSep + std::string(platform::kS7LibraryName);
    ctx.s7_api = ctx.env.load_s7_library(library_path);
    return ctx.s7_api == nullptr ? "Error 1009: Library " + library_path + " missing..."
                                 : std::string();
}

}  // namespace pelorin
