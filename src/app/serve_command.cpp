#include "app/serve_command.h"

#include <dlfcn.h>

#include <string_view>

#include "platform/error_line.h"

namespace pelorin {

namespace {

constexpr std::string_view kWebConfigOptions[] = {"--web-config", "--web.config.file"};

}  // namespace

bool is_web_config_option(const std::string& argument) {
    for (const std::string_view option : kWebConfigOptions) {
        if (argument.compare(0, option.size(), option) == 0 &&
            (argument.size() == option.size() || argument[option.size()] == '=')) {
            return true;
        }
    }
    return false;
}

bool take_web_config_option(const std::vector<std::string>& arguments, std::size_t* at,
                            std::string* path) {
    const std::string& argument = arguments[*at];
    const std::size_t equals = argument.find('=');
    if (equals != std::string::npos) {
        *path = argument.substr(equals + 1);
    } else if (*at + 1 < arguments.size()) {
        *path = arguments[++*at];
    } else {
        path->clear();
    }
    return !path->empty();
}

int serve_command(Environment& env, const Invocation& invocation) {
    const std::string path = env.program_directory() + "/" + kServerModuleName;
    // The module takes the program's own functions: it is loaded for the rest of the process.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* entry = module != nullptr ? ::dlsym(module, kServerEntryName) : nullptr;
    if (entry == nullptr) {
        const char* why = ::dlerror();
        write_error_line("pelorin: the scan server cannot be loaded: " +
                         std::string(why != nullptr ? why : path));
        return 2;
    }
    return reinterpret_cast<ServerEntry>(entry)(env, invocation);
}

}  // namespace pelorin
