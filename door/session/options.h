// Environment and command-line options.
#pragma once

#include <cstdint>

namespace door::session {

void parseCommandLine();

// "gbnet --show-config": the shared configuration the door would use, each value with where it
// came from, on standard output; 0, or 2 (and the error on standard error) for a bad file.
inline constexpr const char* SHOW_CONFIG_OPTION = "--show-config";
int showConfiguration();
[[noreturn]] void printUsage();

// A decimal number as the door reads every number in options and drop files:
// leading blanks, an optional sign, digits; text without digits reads as 0.
// Wraps like a 32-bit long; callers keep the low 16 or 8 bits.
uint32_t decimalValue(const char* text);

// An argument of the forms today's BBSes use: a node number alone, or the path of a drop file
// (DOOR.SYS, DOOR32.SYS, DORINFO<n>.DEF in any case). A door started so is a caller's.
bool isBbsLaunchArgument(const char* argument);

}  // namespace door::session
