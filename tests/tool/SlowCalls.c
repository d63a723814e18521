// Preloaded into orvane-render by the tool tests (LD_PRELOAD): some calls of the C library made
// slow, as a slow disk or a loaded machine makes them, so that what happens while they last can be
// seen. ORVANE_SLOW_FOLDER_REMOVAL_MS delays each removal of a folder (remove, rmdir, unlinkat),
// ORVANE_SLOW_UNLINK_MS each unlink (the effect removes its old log file as it starts),
// ORVANE_SLOW_LOAD_MS each library load (dlopen), ORVANE_SLOW_PARTIAL_MS each making of a file
// whose name holds ".partial-" (a run's temporary names): the file is made, then the call waits, and
// ORVANE_SLOW_LOCK_MARK_MS the writing of the ORVANE_SLOW_LOCK_MARK_NTH-th lock mark (from 1; each
// when unset) in a pwrite: the call says "slow-calls: a lock's mark waits" on stderr and waits
// before it writes, or after it when ORVANE_SLOW_LOCK_MARK_AFTER is set. With ORVANE_NO_TMPFILE an
// open with O_TMPFILE fails, as on a file system that cannot make a file with no name.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long folderRemovalMs;
static long unlinkMs;
static long loadMs;
static long partialMs;
static long lockMarkMs;
static long lockMarkNth;
static int lockMarkAfter;
static long lockMarks;
static int noTmpFile;

static long fromEnv(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? atol(value) : 0;
}

__attribute__((constructor)) static void setUp(void) {
    folderRemovalMs = fromEnv("ORVANE_SLOW_FOLDER_REMOVAL_MS");
    unlinkMs = fromEnv("ORVANE_SLOW_UNLINK_MS");
    loadMs = fromEnv("ORVANE_SLOW_LOAD_MS");
    partialMs = fromEnv("ORVANE_SLOW_PARTIAL_MS");
    lockMarkMs = fromEnv("ORVANE_SLOW_LOCK_MARK_MS");
    lockMarkNth = fromEnv("ORVANE_SLOW_LOCK_MARK_NTH");
    lockMarkAfter = getenv("ORVANE_SLOW_LOCK_MARK_AFTER") != NULL;
    noTmpFile = getenv("ORVANE_NO_TMPFILE") != NULL;
}

static void delay(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (ms > 0 && nanosleep(&t, &t) != 0) {
    }
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int remove(const char* path) {
    struct stat s;
    if (stat(path, &s) == 0 && S_ISDIR(s.st_mode)) delay(folderRemovalMs);
    return ((int (*)(const char*))next("remove"))(path);
}

int unlink(const char* path) {
    delay(unlinkMs);
    return ((int (*)(const char*))next("unlink"))(path);
}

int rmdir(const char* path) {
    delay(folderRemovalMs);
    return ((int (*)(const char*))next("rmdir"))(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (flags & AT_REMOVEDIR) delay(folderRemovalMs);
    return ((int (*)(int, const char*, int))next("unlinkat"))(dir, path, flags);
}

void* dlopen(const char* file, int mode) {
    delay(loadMs);
    return ((void* (*)(const char*, int))next("dlopen"))(file, mode);
}

static int openSlowly(const char* name, const char* path, int flags, va_list rest) {
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(rest, int) : 0;
    if (noTmpFile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ((int (*)(const char*, int, ...))next(name))(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && strstr(path, ".partial-") != NULL) delay(partialMs);
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openSlowly("open", path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openSlowly("open64", path, flags, rest);
    va_end(rest);
    return fd;
}

static const char kLockMark[] = "orvane-render lock\n";

// Whether this write is the lock mark to hold up; said on stderr when it is.
static int slowMark(const void* data, size_t size) {
    if (lockMarkMs <= 0 || size < sizeof kLockMark - 1 || memcmp(data, kLockMark, sizeof kLockMark - 1) != 0) return 0;
    if (++lockMarks != lockMarkNth && lockMarkNth != 0) return 0;
    static const char said[] = "slow-calls: a lock's mark waits\n";
    (void)!write(2, said, sizeof said - 1);
    return 1;
}

static ssize_t pwriteSlowly(const char* name, int fd, const void* data, size_t size, off_t at) {
    const int slow = slowMark(data, size);
    if (slow && !lockMarkAfter) delay(lockMarkMs);
    const ssize_t n = ((ssize_t(*)(int, const void*, size_t, off_t))next(name))(fd, data, size, at);
    if (slow && lockMarkAfter) delay(lockMarkMs);
    return n;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) { return pwriteSlowly("pwrite", fd, data, size, at); }

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
    return pwriteSlowly("pwrite64", fd, data, size, at);
}
