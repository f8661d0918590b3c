/* The client interface of the Quabrel S7 library.
 *
 * Binary compatible with the widely used Snap7 client: same names, argument
 * types and order, a pointer-sized handle, and __stdcall on 32-bit Windows,
 * so either library can stand in for the other under the same file name.
 * Every function returns 0 on success or one of the library's error codes. */
#ifndef QUABREL_H
#define QUABREL_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define S7_API __stdcall
#else
#define S7_API
#endif

#if defined(_WIN32)
#define S7_EXPORT __declspec(dllexport)
#else
#define S7_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t S7Object;

/* The controller clock, shaped like the nine leading fields of struct tm. */
typedef struct {
    int32_t sec;  /* 0..59 */
    int32_t min;  /* 0..59 */
    int32_t hour; /* 0..23 */
    int32_t mday; /* 1..31 */
    int32_t mon;  /* 0..11 */
    int32_t year; /* years since 1900 */
    int32_t wday; /* 0 = Sunday */
    int32_t yday; /* 0..365 */
    int32_t isdst;
} S7ClockRecord;

S7Object S7_API Cli_Create(void);
void S7_API Cli_Destroy(S7Object* client);
int S7_API Cli_SetConnectionType(S7Object client, uint16_t connection_type);
int S7_API Cli_ConnectTo(S7Object client, const char* address, int rack, int slot);
int S7_API Cli_SetConnectionParams(S7Object client, const char* address, uint16_t local_tsap,
                                   uint16_t remote_tsap);
int S7_API Cli_Connect(S7Object client);
int S7_API Cli_Disconnect(S7Object client);
int S7_API Cli_GetConnected(S7Object client, int* connected);
int S7_API Cli_GetPduLength(S7Object client, int* requested, int* negotiated);
int S7_API Cli_DBRead(S7Object client, int db_number, int start, int size, void* buffer);
int S7_API Cli_EBRead(S7Object client, int start, int size, void* buffer);
int S7_API Cli_ABRead(S7Object client, int start, int size, void* buffer);
int S7_API Cli_MBRead(S7Object client, int start, int size, void* buffer);
int S7_API Cli_GetPlcDateTime(S7Object client, S7ClockRecord* clock);
int S7_API Cli_ErrorText(int code, char* text, int text_len);

#ifdef __cplusplus
}
#endif

#endif
