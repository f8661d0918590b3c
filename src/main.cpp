// Wires the real environment and runs the sensor once, or checks a profile.
#include <string>
#include <vector>

#include "app/check.h"
#include "app/run.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    pelorin::prepare_process();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The base-path file is fixed when the program is built.
    pelorin::SystemEnvironment env(PELORIN_PATH_FILE);
    if (!arguments.empty() && arguments[0] == "--help") {
        env.write_output(pelorin::usage_text());
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "--check") {
        arguments.erase(arguments.begin());
        return pelorin::check_profile(env, arguments);
    }
    return pelorin::run(env, arguments);
}
