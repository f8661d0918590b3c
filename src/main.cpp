// Wires the real environment and runs the program once.
#include <string>
#include <vector>

#include "app/invocation.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    pelorin::prepare_process();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The base-path file is fixed when the program is built.
    pelorin::SystemEnvironment env(PELORIN_PATH_FILE);
    return pelorin::run_command(env, arguments);
}
