// The exported C functions: handle checks, argument checks, and no exception ever escapes.
#include "quabrel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "client.hpp"

namespace quabrel {
namespace {

Client* client_of(S7Object handle) {
    // A handle is the address of a Client; it must at least be aligned like one.
    if (handle == 0 || handle % alignof(Client) != 0) {
        return nullptr;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the binary interface hands out integers
    auto* client = reinterpret_cast<Client*>(handle);
    return client->valid() ? client : nullptr;
}

// Runs one operation on a checked handle and turns any escaping exception into a code.
template <typename Operation>
int with_client(S7Object handle, Operation operation) {
    Client* client = client_of(handle);
    if (client == nullptr) {
        return static_cast<int>(Code::kCliInvalidHandle);
    }
    try {
        return static_cast<int>(operation(*client));
    } catch (const std::bad_alloc&) {
        return static_cast<int>(client->fail(Code::kCliOutOfMemory));
    } catch (...) {
        return static_cast<int>(client->fail(Code::kCliInternalError));
    }
}

int read(S7Object handle, s7::Area area, int db, int start, int size, void* buffer) {
    return with_client(handle,
                       [&](Client& c) { return c.read_area(area, db, start, size, buffer); });
}

}  // namespace
}  // namespace quabrel

using quabrel::Client;
using quabrel::Code;

extern "C" {

S7_EXPORT S7Object S7_API Cli_Create(void) {
    auto client = std::unique_ptr<Client>(new (std::nothrow) Client());
    return reinterpret_cast<S7Object>(client.release());
}

S7_EXPORT void S7_API Cli_Destroy(S7Object* client) {
    if (client == nullptr) {
        return;
    }
    // Owned again here; the destructor closes the connection and clears the magic.
    std::unique_ptr<Client> owner(quabrel::client_of(*client));
    *client = 0;
}

S7_EXPORT int S7_API Cli_SetConnectionType(S7Object client, uint16_t connection_type) {
    return quabrel::with_client(client,
                                [&](Client& c) { return c.set_connection_type(connection_type); });
}

S7_EXPORT int S7_API Cli_ConnectTo(S7Object client, const char* address, int rack, int slot) {
    return quabrel::with_client(client,
                                [&](Client& c) { return c.connect_to(address, rack, slot); });
}

S7_EXPORT int S7_API Cli_SetConnectionParams(S7Object client, const char* address,
                                             uint16_t local_tsap, uint16_t remote_tsap) {
    return quabrel::with_client(client, [&](Client& c) {
        return c.set_connection_params(address, local_tsap, remote_tsap);
    });
}

S7_EXPORT int S7_API Cli_Connect(S7Object client) {
    return quabrel::with_client(client, [](Client& c) { return c.connect(); });
}

S7_EXPORT int S7_API Cli_Disconnect(S7Object client) {
    return quabrel::with_client(client, [](Client& c) {
        c.disconnect();
        return Code::kOk;
    });
}

S7_EXPORT int S7_API Cli_GetConnected(S7Object client, int* connected) {
    return quabrel::with_client(client, [&](Client& c) {
        if (connected == nullptr) {
            return Code::kCliInvalidParameter;
        }
        *connected = c.connected() ? 1 : 0;
        return Code::kOk;
    });
}

S7_EXPORT int S7_API Cli_GetPduLength(S7Object client, int* requested, int* negotiated) {
    return quabrel::with_client(client, [&](Client& c) {
        if (requested == nullptr || negotiated == nullptr) {
            return Code::kCliInvalidParameter;
        }
        *requested = c.pdu_requested();
        *negotiated = c.pdu_negotiated();
        return Code::kOk;
    });
}

S7_EXPORT int S7_API Cli_DBRead(S7Object client, int db_number, int start, int size, void* buffer) {
    return quabrel::read(client, quabrel::s7::Area::kDataBlock, db_number, start, size, buffer);
}

S7_EXPORT int S7_API Cli_EBRead(S7Object client, int start, int size, void* buffer) {
    return quabrel::read(client, quabrel::s7::Area::kInputs, 0, start, size, buffer);
}

S7_EXPORT int S7_API Cli_ABRead(S7Object client, int start, int size, void* buffer) {
    return quabrel::read(client, quabrel::s7::Area::kOutputs, 0, start, size, buffer);
}

S7_EXPORT int S7_API Cli_MBRead(S7Object client, int start, int size, void* buffer) {
    return quabrel::read(client, quabrel::s7::Area::kMerkers, 0, start, size, buffer);
}

S7_EXPORT int S7_API Cli_GetPlcDateTime(S7Object client, S7ClockRecord* clock) {
    return quabrel::with_client(client, [&](Client& c) {
        if (clock == nullptr) {
            return Code::kCliInvalidParameter;
        }
        return c.read_clock(*clock);
    });
}

S7_EXPORT int S7_API Cli_ReadMultiVars(S7Object client, TS7DataItem* items, int count) {
    return quabrel::with_client(client, [&](Client& c) { return c.read_items(items, count); });
}

// A stand-in build for the program's tests leaves this optional function out, as older
// libraries do.
#ifndef QUABREL_WITHOUT_PLC_STATUS
S7_EXPORT int S7_API Cli_GetPlcStatus(S7Object client, int* status) {
    return quabrel::with_client(client, [&](Client& c) {
        if (status == nullptr) {
            return Code::kCliInvalidParameter;
        }
        return c.read_plc_status(*status);
    });
}
#endif

S7_EXPORT int S7_API Qb_SetJobs(S7Object client, int jobs) {
    return quabrel::with_client(client, [&](Client& c) { return c.set_jobs(jobs); });
}

S7_EXPORT int S7_API Qb_GetJobs(S7Object client, int* requested, int* granted) {
    return quabrel::with_client(client, [&](Client& c) {
        if (requested == nullptr || granted == nullptr) {
            return Code::kCliInvalidParameter;
        }
        *requested = c.jobs_requested();
        *granted = c.jobs_granted();
        return Code::kOk;
    });
}

S7_EXPORT int S7_API Qb_ReadList(S7Object client, TQbRequest* list, int count,
                                 int32_t time_left_ms) {
    return quabrel::with_client(client, [&](Client& c) {
        if (list == nullptr || count < 1) {
            return Code::kCliInvalidParameter;
        }
        return c.read_list(list, count, std::chrono::milliseconds(time_left_ms));
    });
}

S7_EXPORT int S7_API Cli_ErrorText(int code, char* text, int text_len) {
    if (text == nullptr || text_len <= 0) {
        return static_cast<int>(Code::kCliInvalidParameter);
    }
    const char* found = quabrel::error_text(code);
    if (found == nullptr) {
        text[0] = '\0';
        return static_cast<int>(Code::kCliUnknownCode);
    }
    const std::size_t room = static_cast<std::size_t>(text_len) - 1;
    const std::size_t length = std::min(std::strlen(found), room);
    std::memcpy(text, found, length);
    text[length] = '\0';
    return 0;
}

}  // extern "C"
