// What the terminal needs from the layers above it, installed once at start-up.
#pragma once

#include <cstdint>

#include "common/event.h"

namespace door::terminal {

// Each is called from inside the terminal's own work, where no result can go back up: the
// output engine and the input poll are what every layer above calls, many times a line.
struct Hooks {
    // The word wrap ended a screen line at a character of this caller's own. wordCarried when it
    // cut at a blank (the blank is gone) and the `carried` characters after it moved on to the
    // next screen line, which is then in progress; a hard break carries nothing. A hook: the wrap
    // happens inside showChar, in the middle of a text of any layer, and the engine must post
    // the finished part before the next character is shown.
    void (*ownLineFinished)(bool wordCarried, uint16_t carried) = nullptr;
    // Every byte the caller is shown, in order (the sysop's capture, a console file). A hook: it
    // sees each byte as it goes out, whoever prints it.
    void (*tap)(uint8_t byte) = nullptr;
    // The status lines are due to be drawn again. A hook: the input poll finds it due, inside
    // every wait for a key of any layer; the status lines are the console's.
    void (*statusDue)() = nullptr;
    // The next key as an event, sysop keys acted on; only after pollInput() saw one. A hook: the
    // terminal's key waits (a paused display file, a prompt) take keys through the console,
    // which acts on the sysop's function keys before anything else sees them.
    ChatEvent (*readKey)() = nullptr;
    // A line of the activity log (the console's file). A hook: carrier loss and the time limit
    // are found inside the input poll, which ends the session at once.
    void (*log)(const char* text) = nullptr;
};
void installHooks(const Hooks& hooks);
const Hooks& hooks();

}  // namespace door::terminal
