// `pelorin --serve`: the server lives in a module beside the program, pelorin-serve.so, with
// its HTTP, TLS, YAML and bcrypt libraries, so that a one-shot run loads none of them. Linux
// only, as the server.
#pragma once

#include <string>
#include <vector>

#include "app/invocation.h"
#include "core/environment.h"

namespace pelorin {

// The module's file, in the program's directory, and the function it offers.
inline constexpr const char* kServerModuleName = "pelorin-serve.so";
inline constexpr const char* kServerEntryName = "pelorin_serve";
using ServerEntry = int (*)(Environment& env, const Invocation& invocation);

// Whether `argument` is the option naming the web configuration, in one of the exporters'
// spellings: "--web-config FILE", "--web.config.file FILE", or either with "=FILE".
bool is_web_config_option(const std::string& argument);

// Takes the option at `arguments[*at]`, moving past its value; false when the value is missing
// or empty.
bool take_web_config_option(const std::vector<std::string>& arguments, std::size_t* at,
                            std::string* path);

// Runs the server of the module; 2, with the reason on standard error, when the module cannot
// be loaded.
int serve_command(Environment& env, const Invocation& invocation);

}  // namespace pelorin
