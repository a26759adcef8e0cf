// The chat's wait loop and the dispatch of keys and of other nodes' events.
#pragma once

#include <cstdint>

#include "common/event.h"
#include "door/terminal/output.h"

namespace door::engine {

// What the engine needs from the layers above it, installed once at start-up.
struct Hooks {
    // The page check of the BBS layer, when its timer is due. A hook, not a result: it runs
    // inside the wait loop, between its looks at the caller's line and the service, where the
    // loop has no event to return.
    void (*checkPages)() = nullptr;
};
void installHooks(const Hooks& hooks);

// Waits until there is an event to handle. Never returns on carrier loss (leaves the session
// instead).
ChatEvent waitForEvent();

// What an event asks of the layers above the engine once it is handled here.
enum class Outcome : uint8_t {
    Nothing,
    CommandLine,  // this caller's Enter ended a command line: run commandLine ("/" included)
    Expelled,     // the room's owner expelled this caller: move to PUBLIC
};
struct Dispatched {
    Outcome outcome = Outcome::Nothing;
    char commandLine[terminal::LINE_BUFFER_SIZE] = {};
};
Dispatched dispatchEvent(ChatEvent event);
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
