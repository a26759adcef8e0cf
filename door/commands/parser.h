// What the slash commands share: their arguments and targets, whispering by name, and the small
// commands. The table that runs them is at the top of the door (door/table/commands.h).
#pragma once

#include <cstdint>

namespace door::commands {

inline constexpr int COMMAND_ARGS_SIZE = 80;

struct CommandState {
    char commandArgs[COMMAND_ARGS_SIZE] = {};
    uint16_t argCursor = 0;  // index into commandArgs
    bool bySysop = false;    // the sysop typed the command line at this node's keyboard
};
// The arguments of the command being run; written by the parser only.
const CommandState& arguments();
// Moves the argument cursor (an action word takes its target from there).
void setArgumentCursor(uint16_t cursor);
// The arguments of a command: the text after its word, the cursor at its start.
void setArguments(const char* text, bool bySysop = false);
// What the command being run posts: as the sysop's when he typed it (no flood limit, no mute, and
// never ignored), else as the caller's under his limits. False (the caller told) when a line of
// the caller may not go now.
bool mayPost();
bool postedBySysop();

// A whisper to the first caller whose name begins with the word, the rest of the arguments as
// its text; false when no caller's name does.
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

// Parser state back to its first values (tests).
void resetCommands();

}  // namespace door::commands
