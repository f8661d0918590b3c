// Does nothing. The whole-run benchmark times its start and exit as the floor of any run of
// pelorin: built with pelorin's flags and, through the branch that never runs, bound to the same
// shared libraries (libstdc++ for the exception, libgcc_s for unwinding), which the linker
// would drop from a bare `return 0`.
#include <stdexcept>

int main(int argc, char**) {
    if (argc > 1000000)
        throw std::runtime_error("not reached");
    return 0;
}
