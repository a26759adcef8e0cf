// What the commands share: their arguments, targets, whispering by name, and the small commands.
// The table and its dispatch are at the top of the door (door/table).
#include "door/commands/parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/words.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/commands/rooms.h"
#include "door/commands/users.h"
#include "door/console/logs.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "door/terminal/display.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"

namespace door::commands {

using namespace terminal;

namespace {

// Holds the argument text of the current command with a cursor into it, and carries out the small
// commands. setArguments() stores the text and rewinds the cursor; getArgument() then takes words
// from it one after another, and whisperByName() sends whatever is left. Targets are matched
// against the known node names by prefix, and the remaining commands mostly flip a switch and tell
// the caller its new state.
CommandState commands;

}  // namespace

namespace {

void skipBlanks() {
    while (commands.argCursor < COMMAND_ARGS_SIZE && commands.commandArgs[commands.argCursor] == ' ') {
        ++commands.argCursor;
    }
}

// setArgumentCursor() takes any value unchecked, so a cursor past the end is pulled back to the
// last byte here before it becomes a pointer.
char* argumentRest() {
    if (commands.argCursor >= COMMAND_ARGS_SIZE) commands.argCursor = COMMAND_ARGS_SIZE - 1;
    return commands.commandArgs + commands.argCursor;
}

}  // namespace

const CommandState& arguments() { return commands; }

void setArgumentCursor(uint16_t cursor) { commands.argCursor = cursor; }

void setArguments(const char* text) {
    std::snprintf(commands.commandArgs, sizeof commands.commandArgs, "%s", text);
    commands.argCursor = 0;
}

void resetCommands() { commands = CommandState{}; }

// True means the word was taken as a whisper target, even if posting the line failed; false leaves
// the word to the code that called. An empty word is turned away first, as it would be a prefix of
// every name.
bool whisperByName(const char* word) {
    if (word[0] == 0) return false;
    if (std::strchr(word, '@') != nullptr) {
        skipBlanks();
        // A word with "@" in it is handed over whole and is not compared with the names here.
        whisperAcross(word, argumentRest());
        return true;
    }
    const store::KnownNodes& nodes = store::known();
    // The lowest matching slot wins: "BO" goes to BOB on node 3 before BOBBY on node 7.
    for (int i = 0; i < NODE_SLOTS; ++i) {
        if (nodes.namesByNode[i][0] != 0 && startsWith(nodes.namesByNode[i], word)) {
            skipBlanks();
            if (store::postLine(uint8_t(WHISPER_BASE + i), argumentRest()))
                printCoded("~@C--- Whispered to node @D%d@C.\n", i);
            else
                terminal::tellUndone(terminal::Undone::Line);
            return true;
        }
    }
    return false;
}

// The destination needs maxLength + 1 bytes, as the terminator comes after up to maxLength
// characters. With "BOB hello there", a first call for one word gives "BOB" and leaves the cursor
// on the blank; a second with wholeRest gives "hello there".
void getArgument(char* destination, uint16_t maxLength, bool wholeRest, const char* prompt) {
    skipBlanks();
    if (*argumentRest() == 0) {
        printCodedText(prompt);
        // The answer overwrites the stored arguments, so the cursor must go back to the start.
        editLine(commands.commandArgs, 78, false);
        commands.argCursor = 0;
    }
    uint16_t count = 0;
    while (count < maxLength && commands.argCursor < COMMAND_ARGS_SIZE) {
        char c = commands.commandArgs[commands.argCursor];
        if (c == 0 || (!wholeRest && c == ' ')) break;
        destination[count++] = c;
        ++commands.argCursor;
    }
    destination[count] = 0;
}

// Gives a node from 1 to 49, or 0 for nobody. Leading digits decide: "12" and "12X" both give 12
// without a look at whether that node has a caller, and "50" gives 0. Other text is put in upper
// case in place, so the buffer passed in changes.
int resolveTarget(char* text) {
    if (text[0] == 0) return 0;
    long number = std::atol(text);
    // Only nodes 1-49 exist; anything else is nobody rather than a byte that wraps into a room.
    if (number != 0) return number >= 1 && number <= MAX_NODE ? int(number) : 0;
    upperCaseText(text);
    const store::KnownNodes& nodes = store::known();
    for (int i = 1; i <= MAX_NODE; ++i) {
        if (nodes.namesByNode[i][0] != 0 && startsWith(nodes.namesByNode[i], text)) return i;
    }
    return 0;
}

void showMenu() {
    if (showDisplayFile("GBNT!MNU")) return;
    printCoded("~@CUnable to find menu, please notify sysop.  @E/X @Dexits Gabblenet!\n");
    printLocal("*** Unable to find %sGBNT!MNU...", config().exePath);
    console::logActivity("No GBNT!MNU");
}

void showHelp() {
    if (showDisplayFile("GBNT!HLP")) return;
    printCoded("~@CSorry, no extra help available.  Try @E/? @Cfor a list of commands.\n");
}

// Only raises the flag; nothing is ended or cleaned up here.
void leaveDoor() { toggles().requestLeave(); }

void toggleLineMode() {
    toggles().setLineMode(!toggles().lineMode());
    if (toggles().lineMode()) {
        printCoded("~@B--- Line Chat Activated.\n");
    } else {
        printCoded("~@9--- Line Chat Disabled.\n");
    }
}

void cyclePromptMode() {
    // The position of each text is the prompt mode it announces. From the initial mode 3, (3 + 1)
    // % 4 wraps to 0, "No Names."
    static const char* const messages[4] = {"~@9*** No Names.\n", "~@A*** Short Names.\n",
                                            "~@B*** Line Names.\n", "~@C*** Leading Name.\n"};
    toggles().setPromptMode(uint8_t((toggles().promptMode() + 1) % 4));
    printCodedText(messages[toggles().promptMode()]);
}

void cycleGraphics() {
    // Set before the message, so the name printed is looked up after the change.
    toggles().setGraphics(terminal::nextColorsMode(toggles().graphics()));
    printCoded("~@B%s @9Color Codes.\n", terminal::callerCodec().colorsName);
}

// The caller's own choice of character set: UTF-8 or the PC's (AVATAR terminals stay PC).
void switchCharset() {
    if (!terminal::hasUtf8Form(toggles().graphics())) {
        printCoded("~%s @9keeps PC Characters.\n", terminal::callerCodec().colorsName);
        return;
    }
    toggles().setUtf8(!toggles().utf8());
    printCoded("~@B%s @9Characters.\n", toggles().utf8() ? "UTF-8" : "PC (CP437)");
}

void showTime() {
    static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int minutes = minutesLeft();
    const time_t now = time_t(lastTimeSample());
    tm local{};
    localtime_r(&now, &local);
    char when[40];
    // The text is 25 characters long and ends in a line break of its own, which puts the minutes
    // remaining on a second line. tm_year counts from 1900, so 124 prints as 2024.
    std::snprintf(when, sizeof when, "%s %s %02d %02d:%02d:%02d %4d\n", days[local.tm_wday % 7],
                  months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    printCoded("~@1*** %s*** @9%d @1minute(s) remaining.\n", when, minutes);
}

}  // namespace door::commands
