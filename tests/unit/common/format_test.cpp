// Formatting into a fixed buffer: the line end always fits, the text is cut before it.
#include "common/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string format(size_t size, const char* lineEnd, const char* fmt, ...) {
    char out[64];
    va_list args;
    va_start(args, fmt);
    size_t length = formatLine(out, size, lineEnd, fmt, args);
    va_end(args);
    EXPECT_EQ(length, std::char_traits<char>::length(out));
    return std::string(out, length);
}

TEST(FormatLine, FitsCutsAndAlwaysEndsTheLine) {
    EXPECT_EQ(format(64, "\n\r", "%s %d", "node", 3), "node 3\n\r");
    // 8 bytes: 5 characters, the two-byte line end and the NUL.
    EXPECT_EQ(format(8, "\r\n", "%s", "abcdefghij"), "abcde\r\n");
    EXPECT_EQ(format(8, "\r\n", "%s", "abcde"), "abcde\r\n");
    EXPECT_EQ(format(3, "\r\n", "%s", "abc"), "\r\n");
    EXPECT_EQ(format(2, "\r\n", "%s", "abc"), "");
}

}  // namespace
