#pragma once
// Environment variables of the system. Their names carry "!" (G!NODE, G!EXE),
// which most shells cannot export, so each has a fallback spelled with "_".

#include <string>

// getenv(name); when that is unset, getenv of the same name with every "!"
// replaced by "_"; else nullptr. A variable set to an empty text counts as set.
const char* envWithFallback(const char* name);

// The directory named by the variable (through envWithFallback), with
// addTrailingBackslash applied; empty (the current directory) when the
// variable is unset or empty.
std::string directoryFromEnv(const char* name);
