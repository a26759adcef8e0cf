// printf-style text into a fixed buffer with a line end that always fits.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into out (size bytes, at least the line end plus one), cutting the text so that
// lineEnd and a NUL still fit after it; returns the length, line end included.
size_t formatLine(char* out, size_t size, const char* lineEnd, const char* format, va_list args);
