// The S7 work of one pelorin run and nothing else: loads libQuabrel.so from its own directory as
// pelorin does, connects, reads the clock and COUNT merker words one by one, and exits. Built
// and linked like pelorin. The whole-run benchmark starts it beside pelorin, so that what a fresh
// process pays for its first connect and reads (page faults, cold caches) stands apart from
// pelorin's own work.
//
//   run_client ADDRESS COUNT
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quabrel.h"

namespace {

template <typename Function>
Function symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (address == nullptr) {
        std::fprintf(stderr, "run_client: %s missing\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: run_client ADDRESS COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size())
        return 2;
    path.resize(static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/')) + "/libQuabrel.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "run_client: %s\n", dlerror());
        return 2;
    }
    const auto create = symbol<decltype(&Cli_Create)>(library, "Cli_Create");
    const auto destroy = symbol<decltype(&Cli_Destroy)>(library, "Cli_Destroy");
    const auto set_type =
        symbol<decltype(&Cli_SetConnectionType)>(library, "Cli_SetConnectionType");
    const auto connect = symbol<decltype(&Cli_ConnectTo)>(library, "Cli_ConnectTo");
    const auto disconnect = symbol<decltype(&Cli_Disconnect)>(library, "Cli_Disconnect");
    const auto clock = symbol<decltype(&Cli_GetPlcDateTime)>(library, "Cli_GetPlcDateTime");
    const auto read = symbol<decltype(&Cli_MBRead)>(library, "Cli_MBRead");

    S7Object client = create();
    set_type(client, 1);
    int failed = connect(client, argv[1], 0, 2);
    S7ClockRecord record{};
    if (failed == 0)
        failed = clock(client, &record);
    unsigned char word[2];
    for (int i = 0; i < count && failed == 0; ++i)
        failed = read(client, i * 2, 2, word);
    disconnect(client);
    destroy(&client);
    if (failed != 0)
        std::fprintf(stderr, "run_client: S7 error %d\n", failed);
    return failed == 0 ? 0 : 1;
}
