/* A 32-bit client of Quabrel.dll written as any client of a Snap7-style library is: its own
 * declarations of the seventeen functions, LoadLibrary and GetProcAddress under the plain names.
 *
 *     stdcall_caller.exe LIBRARY ADDRESS
 *
 * ADDRESS is the simulator with examples/boiler-plc.json. One session runs for each stack
 * misalignment: every call goes through a trampoline that leaves the stack pointer at 0, 4, 8
 * or 12 modulo 16 at the call (Windows promises 4-byte alignment only) and checks afterwards
 * that the callee popped exactly its arguments (__stdcall) and kept the registers a caller
 * relies on. A last session makes plain typed calls, which a library of another convention
 * may crash. Prints one line per failed check, unbuffered so a crash keeps them, and a
 * summary; the exit status is the number of failures, capped at 100. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#if !defined(_WIN32) || defined(_WIN64)
#error "a 32-bit Windows program"
#endif

/* A pointer-sized handle: 4 bytes here. */
typedef uintptr_t S7Object;
typedef struct {
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
} S7Clock;

/* The item record of the multi-item read: six 32-bit integers and a 4-byte pointer. */
typedef struct {
    int32_t Area, WordLen, Result, DBNumber, Start, Amount;
    void* pdata;
} DataItem;
typedef char data_item_is_28_bytes[sizeof(DataItem) == 28 ? 1 : -1];

typedef S7Object(__stdcall* Create_t)(void);
typedef void(__stdcall* Destroy_t)(S7Object*);
typedef int(__stdcall* SetConnectionType_t)(S7Object, uint16_t);
typedef int(__stdcall* ConnectTo_t)(S7Object, const char*, int, int);
typedef int(__stdcall* SetConnectionParams_t)(S7Object, const char*, uint16_t, uint16_t);
typedef int(__stdcall* Connect_t)(S7Object);
typedef int(__stdcall* Disconnect_t)(S7Object);
typedef int(__stdcall* GetConnected_t)(S7Object, int*);
typedef int(__stdcall* GetPduLength_t)(S7Object, int*, int*);
typedef int(__stdcall* DBRead_t)(S7Object, int, int, int, void*);
typedef int(__stdcall* AreaRead_t)(S7Object, int, int, void*);
typedef int(__stdcall* GetPlcDateTime_t)(S7Object, S7Clock*);
typedef int(__stdcall* ErrorText_t)(int, char*, int);
typedef int(__stdcall* ReadMultiVars_t)(S7Object, DataItem*, int);
typedef int(__stdcall* GetPlcStatus_t)(S7Object, int*);

static struct {
    Create_t Create;
    Destroy_t Destroy;
    SetConnectionType_t SetConnectionType;
    ConnectTo_t ConnectTo;
    SetConnectionParams_t SetConnectionParams;
    Connect_t Connect;
    Disconnect_t Disconnect;
    GetConnected_t GetConnected;
    GetPduLength_t GetPduLength;
    DBRead_t DBRead;
    AreaRead_t EBRead, ABRead, MBRead;
    GetPlcDateTime_t GetPlcDateTime;
    ErrorText_t ErrorText;
    ReadMultiVars_t ReadMultiVars;
    GetPlcStatus_t GetPlcStatus;
} api;

static const struct {
    const char* name;
    FARPROC* slot;
} names[] = {
    {"Cli_Create", (FARPROC*)&api.Create},
    {"Cli_Destroy", (FARPROC*)&api.Destroy},
    {"Cli_SetConnectionType", (FARPROC*)&api.SetConnectionType},
    {"Cli_ConnectTo", (FARPROC*)&api.ConnectTo},
    {"Cli_SetConnectionParams", (FARPROC*)&api.SetConnectionParams},
    {"Cli_Connect", (FARPROC*)&api.Connect},
    {"Cli_Disconnect", (FARPROC*)&api.Disconnect},
    {"Cli_GetConnected", (FARPROC*)&api.GetConnected},
    {"Cli_GetPduLength", (FARPROC*)&api.GetPduLength},
    {"Cli_DBRead", (FARPROC*)&api.DBRead},
    {"Cli_EBRead", (FARPROC*)&api.EBRead},
    {"Cli_ABRead", (FARPROC*)&api.ABRead},
    {"Cli_MBRead", (FARPROC*)&api.MBRead},
    {"Cli_GetPlcDateTime", (FARPROC*)&api.GetPlcDateTime},
    {"Cli_ErrorText", (FARPROC*)&api.ErrorText},
    {"Cli_ReadMultiVars", (FARPROC*)&api.ReadMultiVars},
    {"Cli_GetPlcStatus", (FARPROC*)&api.GetPlcStatus},
};

/* uint32_t misaligned_call(const void *function, const uint32_t *args, int count, int offset)
 * Calls FUNCTION with COUNT 32-bit arguments pushed right to left, the stack pointer at OFFSET
 * modulo 16 at the call. Afterwards misaligned_fault is 1 when the stack pointer is not where
 * a __stdcall callee leaves it, 2 when EBX, ESI or EDI changed (both: 3). EBP is relied on to
 * come back; a callee that breaks it crashes the program, which fails the test as well. */
extern uint32_t misaligned_call(const void* function, const uint32_t* args, int count, int offset);
uint32_t misaligned_fault;
__asm__(
    ".text\n"
    ".globl _misaligned_call\n"
    "_misaligned_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %ecx\n"  /* count */
    "  leal -64(%esp), %edi\n" /* room for up to 12 arguments below the saved registers */
    "  andl $-16, %edi\n"
    "  addl 20(%ebp), %edi\n"      /* + offset: where the stack pointer is at the call */
    "  leal (%edi,%ecx,4), %edi\n" /* before the pushes: where the callee must leave it */
    "  movl %edi, %esp\n"
    "  movl 12(%ebp), %esi\n" /* args */
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl $0x5eb0c3a1, %ebx\n"
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  xorl %ecx, %ecx\n"
    "  cmpl %edi, %esp\n"
    "  je 3f\n"
    "  orl $1, %ecx\n"
    "3:\n"
    "  cmpl $0x5eb0c3a1, %ebx\n"
    "  jne 4f\n"
    "  cmpl 12(%ebp), %esi\n"
    "  je 5f\n"
    "4:\n"
    "  orl $2, %ecx\n"
    "5:\n"
    "  movl %ecx, _misaligned_fault\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
/* EDI is checked through the stack pointer: it holds the expected value. */

static int failures;
static int offset = -1; /* -1: plain typed calls */

static void fail(const char* what, const char* detail) {
    ++failures;
    if (offset < 0) {
        printf("FAIL %s: %s\n", what, detail);
    } else {
        printf("FAIL %s (stack at %d mod 16): %s\n", what, offset, detail);
    }
}

static void expect_int(const char* what, long long actual, long long expected) {
    if (actual != expected) {
        char detail[80];
        snprintf(detail, sizeof detail, "%lld, expected %lld", actual, expected);
        fail(what, detail);
    }
}

/* Calls NAME through the trampoline when a misalignment is chosen, else through its type. */
static uint32_t through(const char* name, const void* function, const uint32_t* args, int count) {
    uint32_t result;
    result = misaligned_call(function, args, count, offset);
    if (misaligned_fault & 1) {
        fail(name, "the stack pointer is not where a __stdcall callee leaves it");
    }
    if (misaligned_fault & 2) {
        fail(name, "EBX, ESI or EDI changed across the call");
    }
    return result;
}
#define U(x) ((uint32_t)(uintptr_t)(x))
#define THROUGH(name, ...)                                                        \
    through("Cli_" #name, (const void*)api.name, (const uint32_t[]){__VA_ARGS__}, \
            (int)(sizeof((const uint32_t[]){__VA_ARGS__}) / sizeof(uint32_t)))

static S7Object create(void) {
    if (offset < 0) {
        return api.Create();
    }
    {
        uint32_t none = 0;
        S7Object handle = misaligned_call((const void*)api.Create, &none, 0, offset);
        if (misaligned_fault) {
            fail("Cli_Create", "registers or stack pointer changed across the call");
        }
        return handle;
    }
}
static void destroy(S7Object* client) {
    if (offset < 0) {
        api.Destroy(client);
    } else {
        THROUGH(Destroy, U(client));
    }
}
static int set_connection_type(S7Object c, uint16_t type) {
    return offset < 0 ? api.SetConnectionType(c, type)
                      : (int)THROUGH(SetConnectionType, U(c), U(type));
}
static int connect_to(S7Object c, const char* address, int rack, int slot) {
    return offset < 0 ? api.ConnectTo(c, address, rack, slot)
                      : (int)THROUGH(ConnectTo, U(c), U(address), U(rack), U(slot));
}
static int set_connection_params(S7Object c, const char* address, uint16_t local, uint16_t remote) {
    return offset < 0 ? api.SetConnectionParams(c, address, local, remote)
                      : (int)THROUGH(SetConnectionParams, U(c), U(address), U(local), U(remote));
}
static int connect(S7Object c) {
    return offset < 0 ? api.Connect(c) : (int)THROUGH(Connect, U(c));
}
static int disconnect(S7Object c) {
    return offset < 0 ? api.Disconnect(c) : (int)THROUGH(Disconnect, U(c));
}
static int get_connected(S7Object c, int* connected) {
    return offset < 0 ? api.GetConnected(c, connected)
                      : (int)THROUGH(GetConnected, U(c), U(connected));
}
static int get_pdu_length(S7Object c, int* requested, int* negotiated) {
    return offset < 0 ? api.GetPduLength(c, requested, negotiated)
                      : (int)THROUGH(GetPduLength, U(c), U(requested), U(negotiated));
}
static int db_read(S7Object c, int db, int start, int size, void* buffer) {
    return offset < 0 ? api.DBRead(c, db, start, size, buffer)
                      : (int)THROUGH(DBRead, U(c), U(db), U(start), U(size), U(buffer));
}
static int eb_read(S7Object c, int start, int size, void* buffer) {
    return offset < 0 ? api.EBRead(c, start, size, buffer)
                      : (int)THROUGH(EBRead, U(c), U(start), U(size), U(buffer));
}
static int ab_read(S7Object c, int start, int size, void* buffer) {
    return offset < 0 ? api.ABRead(c, start, size, buffer)
                      : (int)THROUGH(ABRead, U(c), U(start), U(size), U(buffer));
}
static int mb_read(S7Object c, int start, int size, void* buffer) {
    return offset < 0 ? api.MBRead(c, start, size, buffer)
                      : (int)THROUGH(MBRead, U(c), U(start), U(size), U(buffer));
}
static int get_plc_date_time(S7Object c, S7Clock* clock) {
    return offset < 0 ? api.GetPlcDateTime(c, clock) : (int)THROUGH(GetPlcDateTime, U(c), U(clock));
}
static int error_text(int code, char* text, int length) {
    return offset < 0 ? api.ErrorText(code, text, length)
                      : (int)THROUGH(ErrorText, U(code), U(text), U(length));
}

static int read_multi_vars(S7Object c, DataItem* items, int count) {
    return offset < 0 ? api.ReadMultiVars(c, items, count)
                      : (int)THROUGH(ReadMultiVars, U(c), U(items), U(count));
}

static int get_plc_status(S7Object c, int* status) {
    return offset < 0 ? api.GetPlcStatus(c, status) : (int)THROUGH(GetPlcStatus, U(c), U(status));
}

static void expect_text(const char* what, int code, const char* expected) {
    char text[128];
    memset(text, 'x', sizeof text);
    expect_int(what, error_text(code, text, (int)sizeof text), 0);
    if (memchr(text, '\0', sizeof text) == NULL || strcmp(text, expected) != 0) {
        char detail[200];
        snprintf(detail, sizeof detail, "\"%.100s\", expected \"%s\"",
                 memchr(text, '\0', sizeof text) ? text : "(no terminator)", expected);
        fail(what, detail);
    }
}

static void expect_bytes(const char* what, const uint8_t* actual, const uint8_t* expected,
                         size_t size) {
    if (memcmp(actual, expected, size) != 0) {
        char detail[100];
        size_t i, at = 0;
        for (i = 0; i < size && at + 4 < sizeof detail; ++i) {
            at += (size_t)snprintf(detail + at, sizeof detail - at, "%02X ", actual[i]);
        }
        fail(what, detail);
    }
}

/* One multi-item read of five records, packed 28 bytes apart, with a guard record after them:
 * good items and refused ones, each with its own result; nothing else in a record changes. */
static void multi_reads(S7Object client) {
    static const uint8_t merkers[] = {0x04, 0xB0, 0x00, 0x03};         /* MW10 1200, MW12 3 */
    static const uint8_t inputs[] = {0x02, 0x55};                      /* E0.1, EB1 85 */
    static const uint8_t db5[] = {0x00, 0xFA, 0x3F, 0xE0, 0x00, 0x00}; /* DBW10 250, 1.75 */
    uint8_t bytes[5][8];
    DataItem items[6];
    DataItem before[6];
    char what[80];
    int i;

    memset(bytes, 0xee, sizeof bytes);
    items[0] = (DataItem){0x83, 0x02, -1, 0, 10, 4, bytes[0]};
    items[1] = (DataItem){0x84, 0x02, -1, 6, 0, 2, bytes[1]}; /* no DB6 */
    items[2] = (DataItem){0x81, 0x02, -1, 0, 0, 2, bytes[2]};
    items[3] = (DataItem){0x82, 0x02, -1, 0, 0, 2, bytes[3]}; /* no outputs */
    items[4] = (DataItem){0x84, 0x02, -1, 5, 10, 6, bytes[4]};
    items[5] = (DataItem){0x600d, 0x600d, 0x600d, 0x600d, 0x600d, 0x600d, bytes};
    memcpy(before, items, sizeof items);
    expect_int("Cli_ReadMultiVars", read_multi_vars(client, items, 5), 0);
    expect_int("Cli_ReadMultiVars: MW10, MW12", items[0].Result, 0);
    expect_bytes("Cli_ReadMultiVars: MB10 to MB13", bytes[0], merkers, sizeof merkers);
    expect_text("Cli_ReadMultiVars: a missing block", items[1].Result, "CPU : Item not available");
    expect_int("Cli_ReadMultiVars: EB0, EB1", items[2].Result, 0);
    expect_bytes("Cli_ReadMultiVars: EB0, EB1", bytes[2], inputs, sizeof inputs);
    expect_text("Cli_ReadMultiVars: outputs the controller lacks", items[3].Result,
                "CPU : Item not available");
    expect_int("Cli_ReadMultiVars: DB5.DBB10 to DBB15", items[4].Result, 0);
    expect_bytes("Cli_ReadMultiVars: DB5.DBB10 to DBB15", bytes[4], db5, sizeof db5);
    expect_int("Cli_ReadMultiVars: untouched bytes",
               bytes[0][4] & bytes[1][0] & bytes[3][0] & bytes[4][6], 0xee);
    for (i = 0; i < 6; ++i) {
        before[i].Result = items[i].Result;
        snprintf(what, sizeof what, "Cli_ReadMultiVars: record %d beside its Result", i);
        expect_int(what, memcmp(&before[i], &items[i], sizeof items[i]), 0);
    }
    expect_int("Cli_ReadMultiVars: the record after the last", items[5].Result, 0x600d);
    /* The count is refused before any record is looked at. */
    expect_text("Cli_ReadMultiVars of 21 items", read_multi_vars(client, items, 21),
                "CLI : Too many items");
}

/* The reads of one connection, checked against examples/boiler-plc.json. A guard word after
 * each output catches a library that writes wider values than the declarations say. */
static void reads(S7Object client) {
    struct {
        uint8_t bytes[8];
        uint32_t guard;
    } out;
    struct {
        int value, guard;
    } connected, requested, negotiated;
    struct {
        S7Clock clock;
        uint32_t guard;
    } clock;
    struct {
        int value, guard;
    } status;
    static const uint8_t merkers[] = {0x04, 0xB0, 0x00, 0x03};         /* MW10 1200, MW12 3 */
    static const uint8_t inputs[] = {0x02, 0x55};                      /* E0.1, EB1 85 */
    static const uint8_t db5[] = {0x00, 0xFA, 0x3F, 0xE0, 0x00, 0x00}; /* DBW10 250, 1.75 */

    connected.guard = requested.guard = negotiated.guard = 0x600d;
    expect_int("Cli_GetConnected", get_connected(client, &connected.value), 0);
    expect_int("Cli_GetConnected: connected", connected.value, 1);
    expect_int("Cli_GetPduLength", get_pdu_length(client, &requested.value, &negotiated.value), 0);
    expect_int("Cli_GetPduLength: requested", requested.value, 960);
    expect_int("Cli_GetPduLength: negotiated", negotiated.value, 960);
    expect_int("Cli_GetConnected, Cli_GetPduLength: guards",
               connected.guard + requested.guard + negotiated.guard, 3 * 0x600d);

    out.guard = 0x600d600d;
    expect_int("Cli_MBRead", mb_read(client, 10, 4, out.bytes), 0);
    expect_bytes("Cli_MBRead: MB10 to MB13", out.bytes, merkers, sizeof merkers);
    expect_int("Cli_EBRead", eb_read(client, 0, 2, out.bytes), 0);
    expect_bytes("Cli_EBRead: EB0, EB1", out.bytes, inputs, sizeof inputs);
    expect_int("Cli_DBRead", db_read(client, 5, 10, 6, out.bytes), 0);
    expect_bytes("Cli_DBRead: DB5.DBB10 to DBB15", out.bytes, db5, sizeof db5);
    expect_int("reads: guard", out.guard, 0x600d600d);
    expect_text("Cli_DBRead of a missing block", db_read(client, 6, 0, 2, out.bytes),
                "CPU : Item not available");
    expect_text("Cli_ABRead of outputs the controller lacks", ab_read(client, 0, 2, out.bytes),
                "CPU : Item not available");
    /* A failed read leaves the connection standing. */
    expect_int("Cli_MBRead after failed reads", mb_read(client, 10, 4, out.bytes), 0);
    expect_bytes("Cli_MBRead after failed reads", out.bytes, merkers, sizeof merkers);

    multi_reads(client);

    clock.guard = 0x600d600d;
    memset(&clock.clock, 0xff, sizeof clock.clock);
    expect_int("Cli_GetPlcDateTime", get_plc_date_time(client, &clock.clock), 0);
    if (clock.clock.year < 100 || clock.clock.year > 300 || clock.clock.mon < 0 ||
        clock.clock.mon > 11 || clock.clock.mday < 1 || clock.clock.mday > 31 ||
        clock.clock.hour < 0 || clock.clock.hour > 23 || clock.clock.min < 0 ||
        clock.clock.min > 59 || clock.clock.sec < 0 || clock.clock.sec > 59 ||
        clock.clock.wday < 0 || clock.clock.wday > 6) {
        char detail[100];
        snprintf(detail, sizeof detail, "%d-%d-%d %d:%d:%d wday %d", clock.clock.year,
                 clock.clock.mon, clock.clock.mday, clock.clock.hour, clock.clock.min,
                 clock.clock.sec, clock.clock.wday);
        fail("Cli_GetPlcDateTime: a clock", detail);
    }
    expect_int("Cli_GetPlcDateTime: guard", clock.guard, 0x600d600d);

    /* The simulator reports RUN unless told otherwise. */
    status.value = -1;
    status.guard = 0x600d;
    expect_int("Cli_GetPlcStatus", get_plc_status(client, &status.value), 0);
    expect_int("Cli_GetPlcStatus: RUN", status.value, 0x08);
    expect_int("Cli_GetPlcStatus: guard", status.guard, 0x600d);
}

static void session(const char* address) {
    static uint8_t not_a_client[4096] __attribute__((aligned(16)));
    struct {
        S7Object handle;
        uint32_t guard;
    } client;
    struct {
        char text[5];
        char guard[3];
    } small;
    char text[16];
    int connected = -1;
    uint8_t bytes[4];

    /* What needs no controller: texts and their truncation, handles that are no client. */
    expect_text("Cli_Connect of handle 0", connect(0), "CLI : Invalid handle");
    expect_text("Cli_GetConnected of handle 0", get_connected(0, &connected),
                "CLI : Invalid handle");
    expect_text("Cli_MBRead of no client", mb_read(U(not_a_client), 0, 1, bytes),
                "CLI : Invalid handle");
    memcpy(small.guard, "ok", 3);
    expect_int("Cli_ErrorText into 5 bytes", error_text(connect(0), small.text, 5), 0);
    expect_int("Cli_ErrorText into 5 bytes: truncated and ended", memcmp(small.text, "CLI \0ok", 8),
               0);
    text[0] = 'x';
    if (error_text(0x7ffffff0, text, (int)sizeof text) == 0 || text[0] != '\0') {
        fail("Cli_ErrorText of an unknown code", "no error, or a text");
    }
    if (error_text(0, text, 0) == 0) {
        fail("Cli_ErrorText into 0 bytes", "no error");
    }

    client.guard = 0x600d600d;
    client.handle = create();
    if (client.handle == 0) {
        fail("Cli_Create", "handle 0");
        return;
    }
    expect_int("Cli_GetConnected before connecting", get_connected(client.handle, &connected), 0);
    expect_int("Cli_GetConnected before connecting: connected", connected, 0);
    expect_text("Cli_MBRead before connecting", mb_read(client.handle, 10, 2, bytes),
                "CLI : Not connected");
    expect_text("Cli_GetPlcStatus before connecting", get_plc_status(client.handle, &connected),
                "CLI : Not connected");

    expect_int("Cli_SetConnectionType PG", set_connection_type(client.handle, 1), 0);
    expect_int("Cli_ConnectTo rack 0 slot 2", connect_to(client.handle, address, 0, 2), 0);
    reads(client.handle);
    expect_int("Cli_Disconnect", disconnect(client.handle), 0);
    expect_int("Cli_GetConnected after Cli_Disconnect", get_connected(client.handle, &connected),
               0);
    expect_int("Cli_GetConnected after Cli_Disconnect: connected", connected, 0);

    /* Local TSAP 01.00, remote 01.02: PG, rack 0, slot 2. */
    expect_int("Cli_SetConnectionParams",
               set_connection_params(client.handle, address, 0x0100, 0x0102), 0);
    expect_int("Cli_Connect", connect(client.handle), 0);
    reads(client.handle);

    /* Destroying disconnects and clears the 4-byte handle, and only it. */
    destroy(&client.handle);
    expect_int("Cli_Destroy clears the handle", (long long)client.handle, 0);
    destroy(&client.handle);
    expect_int("Cli_Destroy of a cleared handle", (long long)client.handle, 0);
    destroy(NULL);
    expect_int("Cli_Destroy: guard", client.guard, 0x600d600d);
}

int main(int argc, char** argv) {
    HMODULE library;
    size_t i;
    static const int offsets[] = {0, 4, 8, 12, -1};

    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 3) {
        fprintf(stderr, "usage: stdcall_caller LIBRARY ADDRESS\n");
        return 100;
    }
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("FAIL LoadLibrary %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 100;
    }
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        *names[i].slot = GetProcAddress(library, names[i].name);
        if (*names[i].slot == NULL) {
            fail(names[i].name, "not exported under its plain name");
        }
    }
    if (failures > 0) {
        return failures;
    }
    for (i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
        offset = offsets[i];
        session(argv[2]);
    }
    printf("%s: %d failed checks, %d sessions (stack at 0, 4, 8, 12 mod 16; typed calls)\n",
           failures ? "FAIL" : "ok", failures, (int)(sizeof offsets / sizeof offsets[0]));
    return failures > 100 ? 100 : failures;
}
