/*
 * Reads environment variables under a name or its underscore spelling and builds directory
 * prefixes from them.
 */
#include "common/env.h"

#include <cstdlib>

#include "common/paths.h"

const char* envWithFallback(const char* name) {
    if (const char* value = std::getenv(name)) return value;
    std::string fallback(name);
    bool changed = false;
    for (char& c : fallback) {
        if (c == '!') {
            c = '_';
            changed = true;
        }
    }
    // A name without "!" would only repeat the lookup that just failed, so it is not tried twice.
    return changed ? std::getenv(fallback.c_str()) : nullptr;
}

std::string directoryFromEnv(const char* name) {
    const char* value = envWithFallback(name);
    std::string dir = value != nullptr ? value : "";
    addTrailingBackslash(dir);
    return dir;
}
