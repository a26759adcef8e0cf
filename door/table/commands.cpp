// The command table and its dispatch.
#include "door/table/commands.h"

#include <cstdio>
#include <cstring>

#include "common/words.h"
#include "door/actions/actions.h"
#include "door/base/config.h"
#include "door/bbs/nodeinfo.h"
#include "door/bbs/paging.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/commands/sysop_powers.h"
#include "door/commands/users.h"
#include "door/engine/events.h"
#include "door/profile/editor.h"
#include "door/profile/look.h"
#include "door/terminal/output.h"

namespace door::table {

namespace {

using namespace commands;

// The order decides abbreviations: the first name that begins with the typed word wins.
const CommandEntry commandEntries[] = {
    {"?", showMenu},
    {"ACTION", actions::listActions},
    {"BYE", leaveDoor},
    {"COLORS", cycleGraphics},
    {"EDIT", profile::editCommand},
    {"EXIT", leaveDoor},
    {"EXPEL", expelCommand},
    {"GRANT", grantCommand},
    {"HELP", showHelp},
    {"IGNORE", toggleIgnore},
    {"JOIN", joinCommand},
    {"LINE", toggleLineMode},
    {"LIST", listUsers},
    {"LISTCONF", listRoomUsers},
    {"LOOK", profile::lookCommand},
    {"ONLINE", bbs::listUsersOnline, COMMAND_NEEDS_BBS},
    {"PAGE", bbs::pageCommand, COMMAND_NEEDS_BBS},
    {"PROMPT", cyclePromptMode},
    {"QUIT", leaveDoor},
    {"TIME", showTime},
    {"WHISPER", whisperCommand},
    {"X", leaveDoor},
    {"UTF8", switchCharset},
    {"BOARDS", listRemoteCallers, COMMAND_AFTER_NAMES},
    {"BAN", banCommand, COMMAND_SYSOP},
    {"BANS", listBans, COMMAND_SYSOP},
    {"KICK", kickCommand, COMMAND_SYSOP},
    {"MUTE", muteCommand, COMMAND_SYSOP},
    {"UNBAN", unbanCommand, COMMAND_SYSOP},
    {"UNMUTE", unmuteCommand, COMMAND_SYSOP},
};

// The flag is checked here and not in the handlers. A refused command still counts as run: its
// word does not go on to be tried as an action or a caller's name.
void run(const CommandEntry& entry) {
    if ((entry.flags & COMMAND_NEEDS_BBS) != 0 && config().nonBbsMode) {
        terminal::printCoded("~@E--- not available in non-bbs mode.\n\r");
        return;
    }
    entry.handler();
}

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run of the program.
std::span<const CommandEntry> commandTable() { return commandEntries; }

// Both flags must equal what is asked for, so the everyday, late and sysop lookups see separate
// sets of rows. In the everyday set "L" gives LINE, "LIST" gives LIST because it stands before
// LISTCONF, and "LISTC" is the shortest word for LISTCONF.
const CommandEntry* lookupCommand(const char* word, bool late, bool sysop) {
    for (const CommandEntry& entry : commandEntries) {
        if (((entry.flags & COMMAND_SYSOP) != 0) != sysop) continue;
        if (((entry.flags & COMMAND_AFTER_NAMES) != 0) != late) continue;
        // The sysop's commands are never shortened: a short word stays the everyday command.
        if (sysop ? strcmp(entry.name, word) == 0 : startsWith(entry.name, word)) return &entry;
    }
    return nullptr;
}

// True means that a row was found, even when run() only printed the refusal.
bool runCommandWord(const char* word) {
    const CommandEntry* entry = lookupCommand(word);
    if (!entry) return false;
    run(*entry);
    return true;
}

void runCommandLine(const char* typedLine, bool bySysop) {
    char typed[terminal::LINE_BUFFER_SIZE];
    // The word is upper-cased in place below, so the work is done on a copy; a line too long for
    // the buffer is cut and still terminated.
    std::snprintf(typed, sizeof typed, "%s", typedLine);
    char* line = typed[0] == '/' ? typed + 1 : typed;
    char* word = nextWord(line);
    upperCaseText(word);
    // Handlers take no parameters, so the rest of the line must be set before any of them runs,
    // and after nextWord has passed the command word.
    setArguments(nextWordPosition(), bySysop);

    // For the sysop "/BAN" finds its own row here, while "/B" equals no sysop name and falls
    // through to BYE.
    if (bySysop && word[0] != 0) {
        if (const CommandEntry* own = lookupCommand(word, false, true)) {
            run(*own);
            return;
        }
    }
    if (runCommandWord(word)) return;
    if (actions::performAction(word)) return;
    if (whisperByName(word)) return;
    // "/BO" gets here only when no action or caller's name took it, and then runs BOARDS.
    if (const CommandEntry* late = lookupCommand(word, true)) {
        run(*late);
        return;
    }
    terminal::printCoded("~@C*** Unknown Command @D\"%s\"@C, Enter @E/? @Cfor help.\n", word);
}

// The engine has finished with the event before a command runs, as dispatchEvent only returns what
// is to be done.
void handleEvent(ChatEvent event) {
    const engine::Dispatched done = engine::dispatchEvent(event);
    switch (done.outcome) {
    case engine::Outcome::CommandLine:
        runCommandLine(done.commandLine, done.bySysop);
        break;
    case engine::Outcome::Expelled:
        commands::expelledToPublic();
        break;
    case engine::Outcome::Nothing:
        break;
    }
}

}  // namespace door::table
