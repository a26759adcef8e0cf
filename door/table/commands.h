// The command table and its dispatch, at the top of the door: a command of any layer is one
// handler in its own layer and one row here. The argument helpers the handlers share stay low
// (door/commands/parser.h).
#pragma once

#include <cstdint>
#include <span>

#include "common/event.h"

namespace door::table {

// Row flags.
// Refused, with the door's line for it, while the door runs without a BBS (option B).
inline constexpr uint8_t COMMAND_NEEDS_BBS = 0x01;
// Looked up only when no other command, no action and no caller's name takes the word: a command
// added later changes nothing that a word ran before it came.
inline constexpr uint8_t COMMAND_AFTER_NAMES = 0x02;

struct CommandEntry {
    const char* name;
    void (*handler)();
    uint8_t flags = 0;
};
// The command table in its order (the order decides abbreviations).
std::span<const CommandEntry> commandTable();

// The entry a typed (upper-case) word stands for: the first whose name begins with it; nullptr
// none. With `late`, only the entries looked up after names; else only the others.
const CommandEntry* lookupCommand(const char* word, bool late = false);
// Runs the command a word stands for (not one looked up after names); false when none.
bool runCommandWord(const char* word);
// Runs a command line as this caller typed it ("/" and all): a command, else an action word,
// else a whisper to the caller the word names, else a command looked up after names.
void runCommandLine(const char* typedLine);

// One event through the engine, then what it asks of the layers above: the command line the
// caller's Enter ended, or the move to PUBLIC of a caller the room's owner expelled.
void handleEvent(ChatEvent event);

}  // namespace door::table
