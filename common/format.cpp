/*
 * Formats a line into a bounded buffer, reserving the line end's bytes before the text is written.
 */
#include "common/format.h"

#include <cstdio>
#include <cstring>

size_t formatLine(char* out, size_t size, const char* lineEnd, const char* format, va_list args) {
    const size_t endLength = std::strlen(lineEnd);
    if (size <= endLength) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    int length = std::vsnprintf(out, size - endLength, format, args);
    if (length < 0) length = 0;
    // vsnprintf returns the uncut length: with size 10 and a 2-byte line end at most 7 characters
    // count, then 2 and the NUL.
    size_t used = static_cast<size_t>(length);
    if (used > size - endLength - 1) used = size - endLength - 1;
    std::memcpy(out + used, lineEnd, endLength + 1);
    return used + endLength;
}
