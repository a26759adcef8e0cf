/*
 * Gives the platform code one table of function pointers through which it reaches the system. The
 * table in use starts as a copy of a constant table of the real functions, and swapping overwrites
 * that copy in place, so a reference obtained earlier sees the new entries. Nothing here locks the
 * table: a swap must not run beside calls made through it.
 */
#include "platform/syscalls.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// open, fcntl and ioctl are variadic in C and do not fit the table's fixed signatures, hence the
// wrappers.
int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// fcntl's third argument depends on the command, so it has two entries: this one passes a lock,
// the next an int.
int realFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int realFcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int realStat(const char* path, struct stat* st) { return ::stat(path, st); }
int realLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int realFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int realIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int realSigaction(int sig, const struct sigaction* action, struct sigaction* old) {
    return ::sigaction(sig, action, old);
}
// _exit runs no atexit handlers and flushes no stdio buffers, so a forked child does not write out
// the parent's pending output a second time.
void realExit(int status) { ::_exit(status); }

const SysCalls kReal = {
    .open = realOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .fcntlLock = realFcntlLock,
    .fcntlInt = realFcntlInt,
    .fsync = ::fsync,
    .ftruncate = ::ftruncate,
    .fstat = realFstat,
    .stat = realStat,
    .unlink = ::unlink,
    .rename = ::rename,
    .mkostemp = ::mkostemp,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .poll = ::poll,
    .pipe2 = ::pipe2,
    .isatty = ::isatty,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .ioctl = realIoctl,
    .socket = ::socket,
    .connect = ::connect,
    .recv = ::recv,
    .send = ::send,
    .getsockopt = ::getsockopt,
    .getuid = ::getuid,
    .bind = ::bind,
    .listen = ::listen,
    .accept4 = ::accept4,
    .setsockopt = ::setsockopt,
    .mkdir = ::mkdir,
    .lstat = realLstat,
    .chmod = ::chmod,
    .chown = ::chown,
    .umask = ::umask,
    .getgrnamR = ::getgrnam_r,
    .sigaction = realSigaction,
    .raise = ::raise,
    .sigprocmask = ::sigprocmask,
    .signalfd = ::signalfd,
    .clockGettime = ::clock_gettime,
    .sysconf = ::sysconf,
    .fork = ::fork,
    .dup2 = ::dup2,
    .execv = ::execv,
    .waitpid = ::waitpid,
    .exitNow = realExit,
    .getaddrinfo = ::getaddrinfo,
    .freeaddrinfo = ::freeaddrinfo,
};

SysCalls current = kReal;

}  // namespace

const SysCalls& sysCalls() { return current; }

const SysCalls& realSysCalls() { return kReal; }

// Returns the old table by value, so replacements can nest: passing the result back in restores
// what was there before.
SysCalls setSysCalls(const SysCalls& calls) {
    SysCalls old = current;
    current = calls;
    return old;
}

void resetSysCalls() { current = kReal; }
