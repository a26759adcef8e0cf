#include "platform/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/syscalls.h"

int openAppend(const char* path, mode_t mode) {
    if (path == nullptr) return -1;
    return sysCalls().open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
}

int openTruncate(const char* path, mode_t mode) {
    if (path == nullptr) return -1;
    return sysCalls().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
}

int openRead(const char* path) {
    if (path == nullptr) return -1;
    return sysCalls().open(path, O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0);
}

bool closeChecked(int fd) { return fd >= 0 && sysCalls().close(fd) == 0; }

bool removeFile(const char* path) { return path != nullptr && sysCalls().unlink(path) == 0; }

int openTerminal(const char* path) {
    if (path == nullptr) return -1;
    return sysCalls().open(path, O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
}

void closeHandle(int fd) {
    if (fd >= 0) sysCalls().close(fd);
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = sysCalls().write(fd, p, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of 0 leaves size unchanged, so going on could loop forever; it also sets no
        // errno, hence the EIO.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool handleHasName(int fd) {
    struct stat st = {};
    // The link count falls to 0 once the last name is removed; a remaining hard link keeps this
    // true.
    return sysCalls().fstat(fd, &st) == 0 && st.st_nlink > 0;
}

bool isTerminal(int fd) { return fd >= 0 && sysCalls().isatty(fd) == 1; }

bool isDirectory(const char* path) {
    struct stat st = {};
    return path != nullptr && sysCalls().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool sameFile(int fdA, int fdB) {
    struct stat a = {}, b = {};
    if (fdA < 0 || fdB < 0 || sysCalls().fstat(fdA, &a) != 0 || sysCalls().fstat(fdB, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

unsigned long long freeMemoryBytes() {
    long pages = sysCalls().sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysCalls().sysconf(_SC_PAGESIZE);
    if (pages < 0 || pageSize < 0) return 0;
    // Both factors are widened first, so the product is not limited to the range of long.
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
}

unsigned long long availableMemoryBytes() {
    const int fd = sysCalls().open("/proc/meminfo", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    char text[4096];
    // One byte is held back for the terminator that strstr and sscanf need.
    ssize_t got = sysCalls().read(fd, text, sizeof text - 1);
    sysCalls().close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char* field = strstr(text, "MemAvailable:");
    unsigned long long kilobytes = 0;
    if (field == nullptr || sscanf(field, "MemAvailable: %llu kB", &kilobytes) != 1) return 0;
    // The field is in units of 1024 bytes: 2048 kB gives 2097152.
    return kilobytes * 1024;
}

void platformRetryPause(int ms) { loopSleepMs(ms < 1 ? 1 : ms); }
