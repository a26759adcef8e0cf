// Putting the terminal back: hooks run at exit and when a fatal signal ends the process. Hooks run
// from a signal handler must only use async-signal-safe calls (write, tcsetattr).
#pragma once

using RestoreHook = void (*)();

// Adds a hook (once; at most a handful). The first call also registers the exit handler.
void restoreAdd(RestoreHook hook);
void restoreRemove(RestoreHook hook);
// Runs every hook, most recently added first.
void restoreRunAll();
