/* Preloaded into the 32-bit wine processes when qemu-user runs them.
 *
 * qemu 7.2 passes MAP_FIXED_NOREPLACE through as a mere hint: a mapping that
 * should fail because the range is taken lands elsewhere and succeeds. Wine's
 * start-up reserves its address space with that flag and, seeing each
 * reservation "succeed" in the wrong place, walks the upper 2 GB in 64 KiB
 * steps: a minute of CPU per run. Here the flag gets the kernel's meaning back.
 *
 * Built with -nostdlib against the i386 libc, so it declares what it uses. */
#include <stddef.h>

typedef long long off64;

#define MAP_FIXED_NOREPLACE 0x100000
#define MAP_FAILED ((void*)-1)
#define EEXIST 17
#define RTLD_NEXT ((void*)-1)

void* dlsym(void* handle, const char* name);
int munmap(void* addr, size_t length);
int* __errno_location(void);

typedef void* mmap_fn(void*, size_t, int, int, int, long);
typedef void* mmap64_fn(void*, size_t, int, int, int, off64);

static void* settle(void* wanted, void* got, size_t length) {
    if (got == MAP_FAILED || got == wanted) {
        return got;
    }
    munmap(got, length);
    *__errno_location() = EEXIST;
    return MAP_FAILED;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, long offset) {
    static mmap_fn* next;
    if (!next) {
        next = (mmap_fn*)dlsym(RTLD_NEXT, "mmap");
    }
    if (!(flags & MAP_FIXED_NOREPLACE)) {
        return next(addr, length, prot, flags, fd, offset);
    }
    return settle(addr, next(addr, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset), length);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64 offset) {
    static mmap64_fn* next;
    if (!next) {
        next = (mmap64_fn*)dlsym(RTLD_NEXT, "mmap64");
    }
    if (!(flags & MAP_FIXED_NOREPLACE)) {
        return next(addr, length, prot, flags, fd, offset);
    }
    return settle(addr, next(addr, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset), length);
}
