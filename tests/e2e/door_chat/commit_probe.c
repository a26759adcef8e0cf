/* Test double: notes every fsync. Each call appends the path of the descriptor, one per line, to
 * the file named by GBNET_COMMIT_LOG, then pauses GBNET_COMMIT_PAUSE_MS milliseconds when that is
 * set (so a test can catch the program in the middle of a commit), then does the real fsync.
 * Loaded with LD_PRELOAD. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*fsync_fn)(int);

int fsync(int fd)
{
    const char* log = getenv("GBNET_COMMIT_LOG");
    if (log != NULL) {
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 2);
        if (n < 0) n = 0;
        target[n++] = '\n';
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ssize_t written = write(out, target, (size_t)n);
            (void)written;
            close(out);
        }
    }
    const char* pause = getenv("GBNET_COMMIT_PAUSE_MS");
    if (pause != NULL && atol(pause) > 0) {
        long ms = atol(pause);
        struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    fsync_fn next = (fsync_fn)dlsym(RTLD_NEXT, "fsync");
    if (next == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}
