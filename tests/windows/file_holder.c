/* Plays the other process in the trace-file cases under wine.
 *
 *   file_holder hold PATH RELEASE SECONDS
 *       creates PATH for writing with read sharing only, as a traced run
 *       holds its trace file, writes one line, prints "holding" and keeps the
 *       file until RELEASE exists (exit 0) or SECONDS pass (exit 3).
 *   file_holder probe PATH
 *       prints whether PATH can be opened for reading and for writing while
 *       others have it open: "read ok|refused", "write ok|refused".
 *
 * Exit 2 when PATH cannot be created, 64 on a usage error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const char kHeldLine[] = "held by another run\r\n";

static int hold(const char* path, const char* release, int seconds) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    DWORD waited_ms = 0;
    if (file == INVALID_HANDLE_VALUE) {
        printf("cannot create %s: error %lu\n", path, GetLastError());
        return 2;
    }
    WriteFile(file, kHeldLine, (DWORD)strlen(kHeldLine), &written, NULL);
    printf("holding\n");
    fflush(stdout);
    while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES) {
        if (waited_ms >= (DWORD)seconds * 1000u) {
            CloseHandle(file);
            printf("not released within %d s\n", seconds);
            return 3;
        }
        Sleep(20);
        waited_ms += 20;
    }
    CloseHandle(file);
    printf("released\n");
    return 0;
}

static const char* try_open(const char* path, DWORD access) {
    HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return "refused";
    }
    CloseHandle(file);
    return "ok";
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "hold") == 0) {
        return hold(argv[2], argv[3], atoi(argv[4]));
    }
    if (argc == 3 && strcmp(argv[1], "probe") == 0) {
        printf("read %s\n", try_open(argv[2], GENERIC_READ));
        printf("write %s\n", try_open(argv[2], GENERIC_WRITE));
        return 0;
    }
    fprintf(stderr, "usage: file_holder hold PATH RELEASE SECONDS | probe PATH\n");
    return 64;
}
