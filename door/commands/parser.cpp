// Slash commands: splitting the line, the command table, the fall-backs to action words and to
// whispering by name, arguments and targets, and the small commands.
#include "door/commands/parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/words.h"
#include "door/actions/actions.h"
#include "door/bbs/nodeinfo.h"
#include "door/bbs/paging.h"
#include "door/commands/rooms.h"
#include "door/commands/users.h"
#include "door/console/records.h"
#include "door/engine/events.h"
#include "door/profile/editor.h"
#include "door/profile/look.h"
#include "door/session/state.h"
#include "door/store/exchange.h"
#include "door/terminal/display.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"

CommandState commands;

// The order decides abbreviations: the first name that begins with the typed word wins.
const CommandEntry commandTable[22] = {
    {"?", showMenu},           {"ACTION", listActions},     {"BYE", leaveDoor},
    {"COLORS", cycleGraphics}, {"EDIT", editCommand},       {"EXIT", leaveDoor},
    {"EXPEL", expelCommand},   {"GRANT", grantCommand},     {"HELP", showHelp},
    {"IGNORE", toggleIgnore},  {"JOIN", joinCommand},       {"LINE", toggleLineMode},
    {"LIST", listUsers},       {"LISTCONF", listRoomUsers}, {"LOOK", lookCommand},
    {"ONLINE", onlineCommand}, {"PAGE", pageCommandEntry},  {"PROMPT", cyclePromptMode},
    {"QUIT", leaveDoor},       {"TIME", showTime},          {"WHISPER", whisperCommand},
    {"X", leaveDoor},
};

namespace {

void skipBlanks() {
    while (commands.argCursor < COMMAND_ARGS_SIZE && commands.commandArgs[commands.argCursor] == ' ') {
        ++commands.argCursor;
    }
}

char* argumentRest() {
    if (commands.argCursor >= COMMAND_ARGS_SIZE) commands.argCursor = COMMAND_ARGS_SIZE - 1;
    return commands.commandArgs + commands.argCursor;
}

}  // namespace

void parseCommand() {
    output.lineBuffer[LINE_BUFFER_SIZE - 1] = 0;
    char* line = output.lineBuffer[0] == '/' ? output.lineBuffer + 1 : output.lineBuffer;
    char* word = nextWord(line);
    upperCaseText(word);
    std::snprintf(commands.commandArgs, sizeof commands.commandArgs, "%s", nextWordPosition());
    commands.argCursor = 0;

    if (findCommand(word)) return;
    if (performAction(word)) return;
    if (whisperByName(word)) return;
    printCoded("~@C*** Unknown Command @D\"%s\"@C, Enter @E/? @Cfor help.\n", word);
}

const CommandEntry* lookupCommand(const char* word) {
    for (const CommandEntry& entry : commandTable) {
        if (startsWith(entry.name, word)) return &entry;
    }
    return nullptr;
}

bool findCommand(const char* word) {
    const CommandEntry* entry = lookupCommand(word);
    if (!entry) return false;
    entry->handler();
    return true;
}

bool whisperByName(const char* word) {
    if (word[0] == 0) return false;
    for (int i = 0; i < NODE_SLOTS; ++i) {
        if (nodes.namesByNode[i][0] != 0 && startsWith(nodes.namesByNode[i], word)) {
            skipBlanks();
            postLine(uint8_t(WHISPER_BASE + i), argumentRest());
            printCoded("~@C--- Whispered to node @D%d@C.\n", i);
            return true;
        }
    }
    return false;
}

void getArgument(char* destination, uint16_t maxLength, bool wholeRest, const char* prompt) {
    skipBlanks();
    if (*argumentRest() == 0) {
        printCodedText(prompt);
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

int resolveTarget(char* text) {
    if (text[0] == 0) return 0;
    long number = std::atol(text);
    // Only nodes 1-49 exist; anything else is nobody rather than a byte that wraps into a room.
    if (number != 0) return number >= 1 && number <= MAX_NODE ? int(number) : 0;
    upperCaseText(text);
    for (int i = 1; i <= MAX_NODE; ++i) {
        if (nodes.namesByNode[i][0] != 0 && startsWith(nodes.namesByNode[i], text)) return i;
    }
    return 0;
}

void showMenu() {
    if (showDisplayFile("GBNT!MNU")) return;
    printCoded("~@CUnable to find menu, please notify sysop.  @E/X @Dexits Gabblenet!\n");
    printLocal("*** Unable to find %sGBNT!MNU...", session.exePath);
    logActivity("No GBNT!MNU");
}

void showHelp() {
    if (showDisplayFile("GBNT!HLP")) return;
    printCoded("~@CSorry, no extra help available.  Try @E/? @Cfor a list of commands.\n");
}

void leaveDoor() { session.modeFlags |= MODE_LEAVE; }

void toggleLineMode() {
    session.modeFlags ^= MODE_LINE;
    if (session.modeFlags & MODE_LINE) {
        printCoded("~@B--- Line Chat Activated.\n");
    } else {
        printCoded("~@9--- Line Chat Disabled.\n");
    }
}

void cyclePromptMode() {
    static const char* const messages[4] = {"~@9*** No Names.\n", "~@A*** Short Names.\n",
                                            "~@B*** Line Names.\n", "~@C*** Leading Name.\n"};
    session.promptMode = uint8_t((session.promptMode + 1) % 4);
    printCodedText(messages[session.promptMode]);
}

void cycleGraphics() {
    static const char* const names[3] = {"No", "@BANSI", "@CAVATAR"};
    session.graphicsMode = uint8_t((session.graphicsMode + 1) % 3);
    printCoded("~@B%s @9Color Codes.\n", names[session.graphicsMode]);
}

void showTime() {
    static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int minutes = minutesLeft();
    const time_t now = time_t(input.lastTimeSample);
    tm local{};
    localtime_r(&now, &local);
    char when[40];
    std::snprintf(when, sizeof when, "%s %s %02d %02d:%02d:%02d %4d\n", days[local.tm_wday % 7],
                  months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    printCoded("~@1*** %s*** @9%d @1minute(s) remaining.\n", when, minutes);
}

void onlineCommand() {
    if (session.nonBbsMode) {
        printCoded("~@E--- not available in non-bbs mode.\n\r");
        return;
    }
    listUsersOnline();
}

void pageCommandEntry() {
    if (session.nonBbsMode) {
        printCoded("~@E--- not available in non-bbs mode.\n\r");
        return;
    }
    pageCommand();
}
