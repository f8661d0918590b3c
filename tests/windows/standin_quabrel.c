/* Stand-ins for Quabrel.dll that are wrong in one way each, for the 32-bit cases:
 *
 *   -DLACK_CLOCK        lacks Cli_GetPlcDateTime, one of the fifteen (link with --kill-at)
 *   -DCONVENTION=       the seventeen plain names, but with the caller cleaning the stack
 *   (neither)           __stdcall; linked without --kill-at the names keep their "@N"
 *
 * Every function fails: no client is ever made. What is checked is whether the
 * program or a caller notices the library is not the one it may use. */
#include <stdint.h>

#ifndef CONVENTION
#define CONVENTION __stdcall
#endif
#define API(name) __declspec(dllexport) CONVENTION name

#define FAILED 1

uintptr_t API(Cli_Create)(void) {
    return 0;
}
void API(Cli_Destroy)(uintptr_t* client) {
    if (client) {
        *client = 0;
    }
}
int API(Cli_SetConnectionType)(uintptr_t client, uint16_t type) {
    (void)client, (void)type;
    return FAILED;
}
int API(Cli_ConnectTo)(uintptr_t client, const char* address, int rack, int slot) {
    (void)client, (void)address, (void)rack, (void)slot;
    return FAILED;
}
int API(Cli_SetConnectionParams)(uintptr_t client, const char* address, uint16_t local,
                                 uint16_t remote) {
    (void)client, (void)address, (void)local, (void)remote;
    return FAILED;
}
int API(Cli_Connect)(uintptr_t client) {
    (void)client;
    return FAILED;
}
int API(Cli_Disconnect)(uintptr_t client) {
    (void)client;
    return FAILED;
}
int API(Cli_GetConnected)(uintptr_t client, int* connected) {
    (void)client, (void)connected;
    return FAILED;
}
int API(Cli_GetPduLength)(uintptr_t client, int* requested, int* negotiated) {
    (void)client, (void)requested, (void)negotiated;
    return FAILED;
}
int API(Cli_DBRead)(uintptr_t client, int db, int start, int size, void* buffer) {
    (void)client, (void)db, (void)start, (void)size, (void)buffer;
    return FAILED;
}
int API(Cli_EBRead)(uintptr_t client, int start, int size, void* buffer) {
    (void)client, (void)start, (void)size, (void)buffer;
    return FAILED;
}
int API(Cli_ABRead)(uintptr_t client, int start, int size, void* buffer) {
    (void)client, (void)start, (void)size, (void)buffer;
    return FAILED;
}
int API(Cli_MBRead)(uintptr_t client, int start, int size, void* buffer) {
    (void)client, (void)start, (void)size, (void)buffer;
    return FAILED;
}
#ifndef LACK_CLOCK
int API(Cli_GetPlcDateTime)(uintptr_t client, void* clock) {
    (void)client, (void)clock;
    return FAILED;
}
#endif
int API(Cli_ReadMultiVars)(uintptr_t client, void* items, int count) {
    (void)client, (void)items, (void)count;
    return FAILED;
}
int API(Cli_GetPlcStatus)(uintptr_t client, int* status) {
    (void)client, (void)status;
    return FAILED;
}
int API(Cli_ErrorText)(int code, char* text, int length) {
    (void)code;
    if (text && length > 0) {
        text[0] = '\0';
    }
    return FAILED;
}
