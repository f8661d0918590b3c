// The installation search: the start directory, or the PRTG folders under the base path.
#include "app/installation.h"

#include <array>
#include <optional>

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

}  // namespace

StartError start_error(StartProblem problem, std::string_view detail) {
    const std::string path(detail);
    switch (problem) {
        case StartProblem::kNoPathFile:
            return {problem, "Error 1002: File \"" + path + "\" not found"};
        case StartProblem::kBasePathInvalid:
            return {problem, "Error 1003: Invalid Path within Prtg_Path.Txt found"};
        case StartProblem::kNoInstallation:
            return {problem, "Error 1004: Invalid Starting-Path - "};
        case StartProblem::kRequestInvalid:
            return {problem, "Error 1005: Request Parameters invalid..."};
        case StartProblem::kProfileMissing:
            return {problem, "Error 1006: Profile " + path + " missing..."};
        case StartProblem::kProfileUnreadable:
            return {problem, "Error 1006: Profile " + path + " unreadable..."};
        case StartProblem::kProfileInvalid:
            return {problem, "Error 1007: Profile Parameters invalid..."};
        case StartProblem::kLibraryMissing:
            return {problem, "Error 1009: Library " + path + " missing..."};
    }
    return {problem, std::string()};
}

bool locate_installation(Environment& env, Installation* installation, StartError* err) {
    if (const auto kind = kind_of_directory(env, installation->start_dir)) {
        installation->install_dir = installation->start_dir;
        installation->install_kind = *kind;
        return true;
    }
    installation->install_kind = InstallKind::kPrtg;
    const std::string path_file = env.base_path_file();
    if (!env.is_file(path_file)) {
        *err = start_error(StartProblem::kNoPathFile, path_file);
        return false;
    }
    std::string base_path = installation->start_dir;
    if (const auto lines = env.open_lines(path_file)) {
        std::string line;
        while (lines->next(line)) {
            base_path = line;
        }
    }
    if (!platform::base_path_accepted(base_path)) {
        *err = start_error(StartProblem::kBasePathInvalid);
        return false;
    }
    if (base_path.back() != kSep) {
        base_path += kSep;
    }
    for (const std::string& subdirectory : candidate_subdirectories()) {
        const std::string candidate = base_path + subdirectory;
        if (kind_of_directory(env, candidate) == InstallKind::kPrtg) {
            installation->install_dir = candidate;
            return true;
        }
    }
    *err = start_error(StartProblem::kNoInstallation);
    return false;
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

const S7Api* load_library(Environment& env, StartError* err) {
    const std::string library_path =
        env.program_directory() + kSep + std::string(platform::kS7LibraryName);
    const S7Api* api = env.load_s7_library(library_path);
    if (api == nullptr) {
        *err = start_error(StartProblem::kLibraryMissing, library_path);
    }
    return api;
}

}  // namespace pelorin
