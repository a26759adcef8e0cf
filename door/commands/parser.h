// Slash commands: the command table, arguments and targets.
#pragma once

#include <cstdint>

namespace door::commands {

inline constexpr int COMMAND_ARGS_SIZE = 80;

// The command handlers that live in the layers above (profiles, actions, the BBS), installed
// once at start-up.
struct Hooks {
    void (*look)() = nullptr;                           // LOOK
    void (*edit)() = nullptr;                           // EDIT
    void (*listActions)() = nullptr;                    // ACTION
    bool (*performAction)(const char* word) = nullptr;  // an action word, after the table
    void (*usersOnline)() = nullptr;                    // ONLINE
    void (*page)() = nullptr;                           // PAGE
};
void installHooks(const Hooks& hooks);

struct CommandState {
    char commandArgs[COMMAND_ARGS_SIZE] = {};
    uint16_t argCursor = 0;  // index into commandArgs
};
// The arguments of the command being run; written by the parser only.
const CommandState& arguments();
// Moves the argument cursor (an action word takes its target from there).
void setArgumentCursor(uint16_t cursor);
// The arguments of a command: the text after its word, the cursor at its start.
void setArguments(const char* text);

// A command looked up only when no other command, no action and no caller's name takes the
// word: a command added later changes nothing that a word ran before it came.
inline constexpr uint8_t COMMAND_AFTER_NAMES = 0x01;

struct CommandEntry {
    const char* name;
    void (*handler)();
    uint8_t flags = 0;
};

// Runs a command line as this caller typed it ("/" and all).
void parseCommand(const char* typedLine);
// The entry a typed (upper-case) word stands for: the first whose name begins with it; nullptr none.
// With `late`, only the entries looked up after names; else only the others.
const CommandEntry* lookupCommand(const char* word, bool late = false);
bool findCommand(const char* word);
bool whisperByName(const char* word);
void getArgument(char* destination, uint16_t maxLength, bool wholeRest, const char* prompt);
// Node number for a number or a leading part of a caller's name; 0 nobody.
int resolveTarget(char* text);

// The small handlers of the command table.
void showMenu();
void showHelp();
void leaveDoor();
void toggleLineMode();
void cyclePromptMode();
void cycleGraphics();
void switchCharset();
void showTime();
void onlineCommand();     // ONLINE: refused in non-BBS mode
void pageCommandEntry();  // PAGE: refused in non-BBS mode

// Parser state back to its first values (tests).
void resetCommands();

}  // namespace door::commands
