// The scripted S7 library as a libQuabrel.so of its own, so that the built
// program can be run against it in a process of its own. Areas come from the
// file that PELORIN_SCRIPTED_PLC names, one line each: an area (E, A, M, or
// DB and its number), a start address and bytes in hex, as "M 10 04D2 002A".
// Everything else keeps the script's defaults. No network is touched.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scripted_plc.h"

namespace pelorin::testing {
namespace {

void load(ScriptedPlc& plc, const char* path) {
    if (path == nullptr) {
        return;
    }
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string area;
        std::size_t start = 0;
        if (!(words >> area >> start)) {
            continue;
        }
        std::string digits;
        for (std::string group; words >> group;) {
            digits += group;
        }
        std::vector<uint8_t>& bytes =
            area.rfind("DB", 0) == 0 ? plc.blocks[std::stoi(area.substr(2))] : plc.areas[area[0]];
        const std::size_t end = start + digits.size() / 2;
        if (bytes.size() < end) {
            bytes.resize(end);
        }
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
            bytes[start + i / 2] =
                static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16));
        }
    }
}

// The one script of the process, loaded at the first call.
const S7Api& script() {
    static ScriptedPlc plc;
    static const bool loaded = (load(plc, std::getenv("PELORIN_SCRIPTED_PLC")), true);
    (void)loaded;
    return ScriptedPlc::api();
}

}  // namespace
}  // namespace pelorin::testing

using pelorin::testing::script;

extern "C" {

S7_EXPORT S7Object S7_API Cli_Create(void) {
    return script().Cli_Create();
}

S7_EXPORT void S7_API Cli_Destroy(S7Object* client) {
    script().Cli_Destroy(client);
}

S7_EXPORT int S7_API Cli_SetConnectionType(S7Object client, uint16_t connection_type) {
    return script().Cli_SetConnectionType(client, connection_type);
}

S7_EXPORT int S7_API Cli_ConnectTo(S7Object client, const char* address, int rack, int slot) {
    return script().Cli_ConnectTo(client, address, rack, slot);
}

S7_EXPORT int S7_API Cli_SetConnectionParams(S7Object client, const char* address,
                                             uint16_t local_tsap, uint16_t remote_tsap) {
    return script().Cli_SetConnectionParams(client, address, local_tsap, remote_tsap);
}

S7_EXPORT int S7_API Cli_Connect(S7Object client) {
    return script().Cli_Connect(client);
}

S7_EXPORT int S7_API Cli_Disconnect(S7Object client) {
    return script().Cli_Disconnect(client);
}

S7_EXPORT int S7_API Cli_GetConnected(S7Object client, int* connected) {
    return script().Cli_GetConnected(client, connected);
}

S7_EXPORT int S7_API Cli_GetPduLength(S7Object client, int* requested, int* negotiated) {
    return script().Cli_GetPduLength(client, requested, negotiated);
}

S7_EXPORT int S7_API Cli_DBRead(S7Object client, int db_number, int start, int size, void* buffer) {
    return script().Cli_DBRead(client, db_number, start, size, buffer);
}

S7_EXPORT int S7_API Cli_EBRead(S7Object client, int start, int size, void* buffer) {
    return script().Cli_EBRead(client, start, size, buffer);
}

S7_EXPORT int S7_API Cli_ABRead(S7Object client, int start, int size, void* buffer) {
    return script().Cli_ABRead(client, start, size, buffer);
}

S7_EXPORT int S7_API Cli_MBRead(S7Object client, int start, int size, void* buffer) {
    return script().Cli_MBRead(client, start, size, buffer);
}

S7_EXPORT int S7_API Cli_GetPlcDateTime(S7Object client, S7ClockRecord* clock) {
    return script().Cli_GetPlcDateTime(client, clock);
}

S7_EXPORT int S7_API Cli_ErrorText(int code, char* text, int text_len) {
    return script().Cli_ErrorText(code, text, text_len);
}

}  // extern "C"
