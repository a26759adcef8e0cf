#include "platform/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int realFcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int realStat(const char* path, struct stat* st) { return ::stat(path, st); }
int realFstat(int fd, struct stat* st) { return ::fstat(fd, st); }

const SysCalls kReal = {
    realOpen,  ::close,  ::read,   ::write,  ::lseek, realFcntlLock, realFcntlInt, ::fsync,
    realFstat, realStat, ::unlink, ::rename, ::poll,  ::opendir,     ::readdir,    ::closedir,
};

SysCalls current = kReal;

}  // namespace

const SysCalls& sysCalls() { return current; }

const SysCalls& realSysCalls() { return kReal; }

SysCalls setSysCalls(const SysCalls& calls) {
    SysCalls old = current;
    current = calls;
    return old;
}

void resetSysCalls() { current = kReal; }
