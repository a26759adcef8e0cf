/*
 * Keeps a small fixed list of hooks that restoreRunAll walks from the end, and has the first
 * restoreAdd register that same walk with std::atexit.
 */
#include "platform/restore.h"

#include <csignal>
#include <cstdlib>

namespace {
constexpr int kMaxHooks = 8;
RestoreHook hooks[kMaxHooks];
volatile sig_atomic_t hookCount = 0;
bool exitRegistered = false;

void atExit() { restoreRunAll(); }
}  // namespace

void restoreAdd(RestoreHook hook) {
    if (!exitRegistered) {
        exitRegistered = true;
        std::atexit(atExit);
    }
    for (int i = 0; i < hookCount; ++i)
        if (hooks[i] == hook) return;
    if (hookCount < kMaxHooks) {
        // The slot is filled before the count grows, so a signal arriving between the two never
        // finds a counted but empty slot.
        hooks[hookCount] = hook;
        hookCount = hookCount + 1;
    }
}

void restoreRemove(RestoreHook hook) {
    for (int i = 0; i < hookCount; ++i) {
        if (hooks[i] != hook) continue;
        for (int j = i; j + 1 < hookCount; ++j) hooks[j] = hooks[j + 1];
        hookCount = hookCount - 1;
        return;
    }
}

void restoreRunAll() {
    for (int i = hookCount - 1; i >= 0; --i)
        if (hooks[i] != nullptr) hooks[i]();
}
