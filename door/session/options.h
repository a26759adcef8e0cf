// Environment and command-line options.
#pragma once

void parseCommandLine();
[[noreturn]] void printUsage();
