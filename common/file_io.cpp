/*
 * Loops over write() until a whole buffer is out, since one call may take fewer bytes than asked.
 */
#include "common/file_io.h"

#include <unistd.h>
#include <cerrno>

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = ::write(fd, p, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A result of 0 sets no errno and could repeat forever, so it is reported as EIO.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        p += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}
