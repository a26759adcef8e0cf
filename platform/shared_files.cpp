/*
 * Puts a new file at a path by creating it under a fresh name beside the target and renaming it
 * over the old entry, which is replaced and not written through. One entry point renames first and
 * hands back the open descriptor; the other renames only after the data is written and closed.
 */
#include "platform/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/host.h"
#include "platform/syscalls.h"

namespace {

// Opens a new file beside path under a name nobody can have put there first (O_EXCL refuses
// anything that exists, a link included). Descriptor or -1; the name in fresh.
int createFresh(const char* path, mode_t mode, std::string& fresh) {
    static uint32_t counter = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        struct timespec now = {};
        sysCalls().clockGettime(CLOCK_MONOTONIC, &now);
        // The counter changes on each attempt, so names differ even when the clock has not
        // advanced.
        const uint64_t mix = (uint64_t(now.tv_nsec) * 2654435761u) ^ (uint64_t(now.tv_sec) << 20) ^ ++counter;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(mix & 0xFFFFFFFFu));
        fresh = std::string(path) + suffix;
        const int fd =
            sysCalls().open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a taken name is retried; other errors return at once with errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

// The path names an empty file on return; the caller fills and closes the descriptor.
int createReplacing(const char* path, mode_t mode) {
    if (path == nullptr) return -1;
    std::string fresh;
    const int fd = createFresh(path, mode, fresh);
    if (fd < 0) return -1;
    if (sysCalls().rename(fresh.c_str(), path) != 0) {
        // The cleanup calls may overwrite errno.
        const int e = errno;
        sysCalls().unlink(fresh.c_str());
        sysCalls().close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool replaceFile(const char* path, const void* data, size_t size, mode_t mode) {
    if (path == nullptr) return false;
    std::string fresh;
    const int fd = createFresh(path, mode, fresh);
    if (fd < 0) return false;
    const bool written = writeAll(fd, data, size);
    // Closed even after a failed write; close itself can report a write error.
    const bool closed = sysCalls().close(fd) == 0;
    if (!written || !closed || sysCalls().rename(fresh.c_str(), path) != 0) {
        const int e = errno;
        sysCalls().unlink(fresh.c_str());
        errno = e;
        return false;
    }
    return true;
}

bool directoryOpenToOthers(const char* dir) {
    struct stat st;
    if (dir == nullptr || *dir == '\0' || sysCalls().stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Mode 0775 gives true, 1777 false: the sticky bit restricts removing and renaming others'
    // entries.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}
