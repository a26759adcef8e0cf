// The chat's wait loop and the dispatch of keys and of other nodes' events.
#pragma once

#include <cstdint>

#include "common/event.h"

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
// The typed line (what this node's own keys typed since the last Enter) starts with "/".
bool isCommandLine();
// The typed line, NUL-terminated, and its length.
const char* typedText();
uint16_t typedLength();
bool pageCheckDue();
// EV_ROSTER to every node: re-read the node table.
void announceRosterChange();

// The word wrap ended a screen line at a key of this caller's own (the terminal's hook): the
// typed text before the cut is posted in line mode and written to the transcript, the carried
// part stays typed. A command line is not cut.
void ownLineFinished(bool wordCarried, uint16_t carried);

// A line is being typed (line mode then holds other nodes' traffic back).
bool lineInProgress();
// When the page check last ran (clock seconds).
uint32_t lastPageCheck();

// Engine state back to its first values (tests).
void resetEngine();

}  // namespace door::engine
