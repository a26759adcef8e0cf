// The chat's wait loop and the dispatch of keys and of other nodes' events.
#pragma once

#include <cstdint>

#include "door/base/event.h"

namespace door::engine {

// What the engine needs from the layers above it, installed once at start-up.
struct Hooks {
    // Enter on a command line typed by this caller: run it (the line as typed, "/" included).
    void (*runCommand)(const char* line) = nullptr;
    // The page check of the BBS layer, when its timer is due.
    void (*checkPages)() = nullptr;
    // The room owner expelled this caller: move to PUBLIC.
    void (*expelled)() = nullptr;
};
void installHooks(const Hooks& hooks);

// Waits until there is an event to handle. Never returns on carrier loss (leaves the session
// instead).
ChatEvent waitForEvent();
void dispatchEvent(ChatEvent event);
bool isCommandLine();
bool pageCheckDue();
// EV_ROSTER to every node: re-read the node table.
void announceRosterChange();

// The word wrap finished a line of this caller's own: posted in line mode, written to the
// transcript (the terminal's hook).
void ownLineFinished(const char* text, bool wordCarried);

// A line is being typed (line mode then holds other nodes' traffic back).
bool lineInProgress();
// When the page check last ran (clock seconds).
uint32_t lastPageCheck();

// Engine state back to its first values (tests).
void resetEngine();

}  // namespace door::engine
