// Installations and runs of the program tests.
#include "test_support.h"

#include "app/run.h"

namespace pelorin::testing {

Installation::Installation(const std::string& kind) {
    dir = root.make_dir("install");
    root.write("install/Pelorin.Kind", kind + "\n");
    env.start_dir = dir;
}

void Installation::profile(const std::string& name, const std::string& text) const {
    root.write("install/" + name, text);
}

std::string Installation::run(const std::vector<std::string>& arguments) {
    env.out.clear();
    pelorin::run(env, arguments);
    return env.out;
}

std::string Installation::trace_text() const {
    return read_file(dir + "/Profiler.Trc");
}

}  // namespace pelorin::testing
