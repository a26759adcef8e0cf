/* Test double: file sharing absent. Every F_OFD_* fcntl fails with EINVAL, as on a system without
 * open-file-description locks; all other fcntl calls go to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>

typedef int (*fcntl_fn)(int, int, ...);

static int forward(const char* name, int fd, int cmd, void* arg)
{
    fcntl_fn next = (fcntl_fn)dlsym(RTLD_NEXT, name);
    if (next == 0) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, cmd, arg);
}

static int refused(int cmd)
{
    return cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK;
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (refused(cmd)) {
        errno = EINVAL;
        return -1;
    }
    return forward("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (refused(cmd)) {
        errno = EINVAL;
        return -1;
    }
    return forward("fcntl64", fd, cmd, arg);
}
