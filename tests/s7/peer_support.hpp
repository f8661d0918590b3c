// Shared pieces of the tests that run the library against the Snap7 server.
#ifndef PELORIN_TESTS_PEER_SUPPORT_HPP
#define PELORIN_TESTS_PEER_SUPPORT_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "peer_process.hpp"
#include "quabrel.h"

namespace peer {

using support::AddressRange;
using support::hex_content;
using support::PeerProcess;

// Area contents that differ from area to area and from byte to byte, so a read of the wrong
// area, block or offset shows.
inline std::vector<uint8_t> pattern(int size, int salt) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        bytes[static_cast<size_t>(i)] =
            static_cast<uint8_t>((i * 31 + salt * 71 + (i >> 8)) & 0xff);
    }
    return bytes;
}

inline std::string error_text(int code) {
    char text[256];
    if (Cli_ErrorText(code, text, sizeof text) != 0)
        return "(no text for " + std::to_string(code) + ")";
    return text;
}

// One client handle, destroyed on every path out of a test.
class Client {
  public:
    Client() : handle_(Cli_Create()) {}
    ~Client() { Cli_Destroy(&handle_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    S7Object get() const { return handle_; }

    bool connected() const {
        int connected = -1;
        if (Cli_GetConnected(handle_, &connected) != 0)
            return false;
        return connected != 0;
    }

  private:
    S7Object handle_;
};

enum class Area { kInputs, kOutputs, kMerkers, kDataBlock };

inline int read_area(const Client& client, Area area, int db, int start, int size, void* buffer) {
    switch (area) {
        case Area::kInputs:
            return Cli_EBRead(client.get(), start, size, buffer);
        case Area::kOutputs:
            return Cli_ABRead(client.get(), start, size, buffer);
        case Area::kMerkers:
            return Cli_MBRead(client.get(), start, size, buffer);
        case Area::kDataBlock:
            return Cli_DBRead(client.get(), db, start, size, buffer);
    }
    return -1;
}

}  // namespace peer

#endif
