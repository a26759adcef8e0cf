/*
 * Ends directory texts in a separator, either in a fixed buffer or in a string.
 */
#include "common/paths.h"

#include <cstring>

bool addTrailingBackslash(char* path, std::size_t size) {
    std::size_t length = strnlen(path, size);
    if (length == size) return false;  // not terminated inside its buffer
    if (length == 0 || path[length - 1] == PATH_SEPARATOR) return true;
    // Separator and NUL take two more bytes: with size 10, length 8 fits and length 9 does not.
    if (length + 2 > size) return false;
    path[length] = PATH_SEPARATOR;
    path[length + 1] = '\0';
    return true;
}

void addTrailingBackslash(std::string& path) {
    if (!path.empty() && path.back() != PATH_SEPARATOR) path += PATH_SEPARATOR;
}
