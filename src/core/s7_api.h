// The fifteen functions of the S7 client library that the program needs, and
// those it uses when offered, as a table filled when the library is loaded. The
// program depends only on this interface, never on one library's build.
#pragma once

#include "quabrel.h"

namespace pelorin {

struct S7Api {
    decltype(&::Cli_Create) Cli_Create = nullptr;
    decltype(&::Cli_Destroy) Cli_Destroy = nullptr;
    decltype(&::Cli_SetConnectionType) Cli_SetConnectionType = nullptr;
    decltype(&::Cli_ConnectTo) Cli_ConnectTo = nullptr;
    decltype(&::Cli_SetConnectionParams) Cli_SetConnectionParams = nullptr;
    decltype(&::Cli_Connect) Cli_Connect = nullptr;
    decltype(&::Cli_Disconnect) Cli_Disconnect = nullptr;
    decltype(&::Cli_GetConnected) Cli_GetConnected = nullptr;
    decltype(&::Cli_GetPduLength) Cli_GetPduLength = nullptr;
    decltype(&::Cli_DBRead) Cli_DBRead = nullptr;
    decltype(&::Cli_EBRead) Cli_EBRead = nullptr;
    decltype(&::Cli_ABRead) Cli_ABRead = nullptr;
    decltype(&::Cli_MBRead) Cli_MBRead = nullptr;
    decltype(&::Cli_GetPlcDateTime) Cli_GetPlcDateTime = nullptr;
    decltype(&::Cli_ErrorText) Cli_ErrorText = nullptr;
    // Optional: older builds and other libraries lack them, and then they stay null.
    decltype(&::Cli_ReadMultiVars) Cli_ReadMultiVars = nullptr;
    decltype(&::Cli_GetPlcStatus) Cli_GetPlcStatus = nullptr;
    // The library's own pipelined list of requests, and the parallel jobs it asks for.
    decltype(&::Qb_SetJobs) Qb_SetJobs = nullptr;
    decltype(&::Qb_GetJobs) Qb_GetJobs = nullptr;
    decltype(&::Qb_ReadList) Qb_ReadList = nullptr;
};

// Calls `visit(name, slot)` for every required entry, so loaders name each symbol once.
template <typename Visitor>
void for_each_s7_function(S7Api& api, Visitor&& visit) {
    visit("Cli_Create", api.Cli_Create);
    visit("Cli_Destroy", api.Cli_Destroy);
    visit("Cli_SetConnectionType", api.Cli_SetConnectionType);
    visit("Cli_ConnectTo", api.Cli_ConnectTo);
    visit("Cli_SetConnectionParams", api.Cli_SetConnectionParams);
    visit("Cli_Connect", api.Cli_Connect);
    visit("Cli_Disconnect", api.Cli_Disconnect);
    visit("Cli_GetConnected", api.Cli_GetConnected);
    visit("Cli_GetPduLength", api.Cli_GetPduLength);
    visit("Cli_DBRead", api.Cli_DBRead);
    visit("Cli_EBRead", api.Cli_EBRead);
    visit("Cli_ABRead", api.Cli_ABRead);
    visit("Cli_MBRead", api.Cli_MBRead);
    visit("Cli_GetPlcDateTime", api.Cli_GetPlcDateTime);
    visit("Cli_ErrorText", api.Cli_ErrorText);
}

// The same for the entries a library may lack.
template <typename Visitor>
void for_each_optional_s7_function(S7Api& api, Visitor&& visit) {
    visit("Cli_ReadMultiVars", api.Cli_ReadMultiVars);
    visit("Cli_GetPlcStatus", api.Cli_GetPlcStatus);
    visit("Qb_SetJobs", api.Qb_SetJobs);
    visit("Qb_GetJobs", api.Qb_GetJobs);
    visit("Qb_ReadList", api.Qb_ReadList);
}

}  // namespace pelorin
