// The command around the pure readers: its options, the files, the two outputs.
#include "app/import_command.h"

#include <cstdint>
#include <map>
#include <utility>

#include "import/compose.h"
#include "import/logo.h"
#include "import/sources.h"
#include "platform/error_line.h"
#include "platform/whole_file.h"

namespace pelorin {

namespace {

constexpr std::size_t kLargestSource = std::size_t{256} * 1024 * 1024;

struct ImportOptions {
    std::vector<std::string> sources;
    std::string logo;
    ImportSettings settings;
};

bool is_number(const std::string& text, int64_t highest, int64_t* value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::stoll(text);
    return *value <= highest;
}

bool has_control(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool parse_options(const std::vector<std::string>& arguments, ImportOptions* options,
                   std::string* err) {
    ImportSettings& settings = options->settings;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool takes_value = argument == "--address" || argument == "--rack" ||
                                 argument == "--slot" || argument == "--db" || argument == "--logo";
        if (!takes_value) {
            if (argument.size() > 1 && argument[0] == '-') {
                *err = "unknown option " + argument;
                return false;
            }
            options->sources.push_back(argument);
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *err = argument + " needs a value";
            return false;
        }
        const std::string& value = arguments[++i];
        int64_t number = 0;
        if (argument == "--address") {
            if (value.empty() || value.size() > 99 || has_control(value)) {
                *err = "--address \"" + value + "\" invalid: a host of at most 99 characters";
                return false;
            }
            settings.address = value;
        } else if (argument == "--rack" || argument == "--slot") {
            if (!is_number(value, 31, &number)) {
                *err = argument;
                *err += " \"" + value + "\" invalid: a number from 0 to 31";
                return false;
            }
            (argument == "--rack" ? settings.rack : settings.slot) = std::to_string(number);
        } else if (argument == "--logo") {
            options->logo = value;
        } else {
            const std::size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0 ||
                !is_number(value.substr(equals + 1), 65535, &number) || number == 0) {
                *err = "--db \"" + value + "\" invalid: NAME=NUMBER, the number 1 to 65535";
                return false;
            }
            std::string name = value.substr(0, equals);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
            settings.block_numbers[name] = static_cast<int>(number);
        }
    }
    if (options->logo.empty() == options->sources.empty()) {
        *err = options->logo.empty() ? "no source given" : "--logo stands in place of a source";
        return false;
    }
    if (!options->logo.empty() && (!settings.rack.empty() || !settings.slot.empty())) {
        *err = "--rack and --slot are not for a LOGO!, which is reached by its TSAPs";
        return false;
    }
    if (options->logo.empty() && !settings.address.empty() &&
        (settings.rack.empty() || settings.slot.empty())) {
        *err = "--address needs --rack and --slot for an S7 controller";
        return false;
    }
    return true;
}

// The file's name without its folders: the profile names its sources the same wherever
// they were read from.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int import_command(Environment& env, const std::vector<std::string>& arguments) {
    ImportOptions options;
    std::string err;
    if (!parse_options(arguments, &options, &err)) {
        write_error_line("pelorin --import: " + err);
        write_error_line(
            "usage: pelorin --import SOURCE... [--address HOST --rack R --slot S] "
            "[--db NAME=NUMBER...]");
        write_error_line("       pelorin --import --logo 0BA7|0BA8 [--address HOST]");
        return 2;
    }
    ImportSettings& settings = options.settings;
    ImportedSymbols imported;
    if (!options.logo.empty()) {
        if (!logo_symbols(options.logo, &imported, &err)) {
            write_error_line("pelorin --import: " + err);
            return 2;
        }
        settings.logo = true;
        settings.sources.push_back("--logo " + options.logo);
        settings.description = "LOGO! " + options.logo;
    } else {
        std::vector<SourceFile> files;
        for (const std::string& path : options.sources) {
            SourceFile file{base_name(path), {}};
            if (!read_whole_file(path, kLargestSource, &file.bytes, &err)) {
                write_error_line("pelorin --import: " + path + ": " + std::move(err));
                return 2;
            }
            settings.sources.push_back(file.file);
            files.push_back(std::move(file));
        }
        settings.description = stem(files.front().file);
        if (!read_sources(files, &imported, &err)) {
            write_error_line("pelorin --import: " + err);
            return 2;
        }
    }
    const ComposedProfile profile = compose_profile(imported, settings);
    for (const std::string& message : profile.messages) {
        write_error_line(message);
    }
    env.write_output(profile.text);
    return profile.complete ? 0 : 1;
}

}  // namespace pelorin
