// Environment and command-line options.
#pragma once

#include <cstdint>

namespace door::session {

void parseCommandLine();
[[noreturn]] void printUsage();

// A decimal number as the door reads every number in options and drop files:
// leading blanks, an optional sign, digits; text without digits reads as 0.
// Wraps like a 32-bit long; callers keep the low 16 or 8 bits.
uint32_t decimalValue(const char* text);

}  // namespace door::session
