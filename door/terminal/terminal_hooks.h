// What the terminal needs from the layers above it, installed once at start-up.
#pragma once

#include <cstdint>

#include "common/event.h"

namespace door::terminal {

struct Hooks {
    // The word wrap ended a screen line at a character of this caller's own. wordCarried when it
    // cut at a blank (the blank is gone) and the `carried` characters after it moved on to the
    // next screen line, which is then in progress; a hard break carries nothing.
    void (*ownLineFinished)(bool wordCarried, uint16_t carried) = nullptr;
    // Every byte the caller is shown, in order (the sysop's capture).
    void (*tap)(uint8_t byte) = nullptr;
    // The status lines are due to be drawn again.
    void (*statusDue)() = nullptr;
    // The next key as an event, sysop keys acted on; only after pollInput() saw one.
    ChatEvent (*readKey)() = nullptr;
    // A line of the activity log.
    void (*log)(const char* text) = nullptr;
};
void installHooks(const Hooks& hooks);
const Hooks& hooks();

}  // namespace door::terminal
