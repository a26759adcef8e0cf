// The system calls the platform layer makes, gathered in one replaceable table so tests can inject
// faults (a read failing with EACCES, a lock request refused, ...) without touching the real files.
// Every file, lock and poll operation of the layer goes through sysCalls().
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

struct flock;

struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fcntlLock)(int fd, int cmd, struct flock* lock);  // F_OFD_SETLK, F_OFD_GETLK, ...
    int (*fcntlInt)(int fd, int cmd, int arg);              // F_GETFL, F_SETFD, ...
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
};

// The table in use. Starts as the real calls.
const SysCalls& sysCalls();

// The real calls, e.g. to wrap one of them in a fault injector.
const SysCalls& realSysCalls();

// Replaces the table (tests only); returns the previous one.
SysCalls setSysCalls(const SysCalls& calls);

// Puts the real calls back.
void resetSysCalls();
