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

/* One item of Cli_ReadMultiVars, laid out as the Snap7 client's item record: six 32-bit
 * integers, then a pointer (28 bytes on 32-bit systems, 32 on 64-bit ones). */
typedef struct {
    int32_t Area;     /* 0x81 inputs, 0x82 outputs, 0x83 merkers, 0x84 data blocks */
    int32_t WordLen;  /* 0x02: Start and Amount count bytes */
    int32_t Result;   /* set by the call: 0, or the code a single read of the item gives */
    int32_t DBNumber; /* for data blocks: 0..65535 */
    int32_t Start;    /* first byte address */
    int32_t Amount;   /* bytes to read into pdata */
    void* pdata;
} TS7DataItem;

#if defined(__cplusplus)
static_assert(sizeof(TS7DataItem) == (sizeof(void*) == 4 ? 28 : 32), "TS7DataItem layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TS7DataItem) == (sizeof(void*) == 4 ? 28 : 32), "TS7DataItem layout");
#endif

/* The operating states Cli_GetPlcStatus gives, with the values of the Snap7 client. */
enum { S7CpuStatusUnknown = 0x00, S7CpuStatusStop = 0x04, S7CpuStatusRun = 0x08 };

/* The kinds of request in a Qb_ReadList list. */
enum {
    QbRequestArea = 1,  /* one area read as Cli_DBRead and friends give it: Area (0x81..0x84),
                           DBNumber, Start, Amount bytes into pdata; split into PDU-sized
                           requests exactly as those functions split it */
    QbRequestItems = 2, /* one multi-item read as Cli_ReadMultiVars sends it: pdata points to
                           Amount TS7DataItem records, each of which gets its own Result */
    QbRequestClock = 3, /* the controller clock as Cli_GetPlcDateTime: pdata is an S7ClockRecord* */
    QbRequestStatus = 4 /* the operating state as Cli_GetPlcStatus: pdata is an int* */
};

/* One request of Qb_ReadList: six 32-bit integers and a pointer, like TS7DataItem. */
typedef struct {
    int32_t Kind;     /* one of the QbRequest kinds */
    int32_t Result;   /* set by the call: what the matching Cli_ function gives this request alone,
                         or 509 (time limit: not sent) */
    int32_t Area;     /* QbRequestArea: 0x81 inputs, 0x82 outputs, 0x83 merkers, 0x84 data blocks */
    int32_t DBNumber; /* QbRequestArea on data blocks: 0..65535 */
    int32_t Start;    /* QbRequestArea: first byte address */
    int32_t Amount;   /* QbRequestArea: bytes; QbRequestItems: number of item records */
    void* pdata;
} TQbRequest;

#if defined(__cplusplus)
static_assert(sizeof(TQbRequest) == sizeof(TS7DataItem), "TQbRequest layout");
#endif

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
int S7_API Cli_ReadMultiVars(S7Object client, TS7DataItem* items, int count);
int S7_API Cli_GetPlcStatus(S7Object client, int* status);
int S7_API Cli_ErrorText(int code, char* text, int text_len);

/* Parallel jobs: Quabrel's own functions, not in a Snap7 build; a caller looks them up and does
 * without them when they are missing. */

/* Caps the parallel jobs the next connect asks for: 1..8, default 8. 502 for any other value. */
int S7_API Qb_SetJobs(S7Object client, int jobs);
/* The jobs the setup asks for, and those the controller granted (0 when not connected). */
int S7_API Qb_GetJobs(S7Object client, int* requested, int* granted);
/* Sends every request of the list, keeping up to the granted number of requests in flight, and
   returns once each has its Result. time_left_ms: the caller's deadline, as milliseconds from
   now; no request leaves when less than 3000 ms remain, and each request not sent then gets 509.
   Returns 0 when the list was taken (each Result set), 502 for a null list or count < 1, 501
   for a bad handle. */
int S7_API Qb_ReadList(S7Object client, TQbRequest* list, int count, int32_t time_left_ms);

#ifdef __cplusplus
}
#endif

#endif
