// Slash commands: the command table, arguments and targets.
#pragma once

#include <cstdint>

inline constexpr int COMMAND_ARGS_SIZE = 80;

struct CommandState {
    char commandArgs[COMMAND_ARGS_SIZE] = {};
    uint16_t argCursor = 0;  // index into commandArgs
};
extern CommandState commands;

struct CommandEntry {
    const char* name;
    void (*handler)();
};
extern const CommandEntry commandTable[22];

void parseCommand();
// The entry a typed (upper-case) word stands for: the first whose name begins with it; nullptr none.
const CommandEntry* lookupCommand(const char* word);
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
void showTime();
void onlineCommand();     // ONLINE: refused in non-BBS mode
void pageCommandEntry();  // PAGE: refused in non-BBS mode
