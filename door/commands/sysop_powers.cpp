// The sysop's powers over callers: mute, kick and ban.
#include "door/commands/sysop_powers.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/event.h"
#include "common/names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/commands/parser.h"
#include "door/console/logs.h"
#include "door/engine/events.h"
#include "door/shown/notices.h"
#include "door/store/bans.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/clock.h"

namespace door::commands {

using terminal::printCoded;

namespace {

// Carries out the sysop's mutes, kicks and bans, and applies the standing ones when a session
// starts. Mute and kick find a node, then go through control, which acts directly on this node's
// caller or posts a control line to another node. Mutes and bans are also kept by name in the ban
// file, so they outlast the session. A new ban is written first and then puts out callers already
// in under that name. Acts that succeed are written to the activity log.
constexpr uint32_t MAX_BAN_MINUTES = 525600 * 10;  // ten years

// The node a typed word names, asking for it when missing; 0 (told) for nobody.
int askTarget(const char* prompt) {
    char word[36];
    getArgument(word, 35, false, prompt);
    const int target = resolveTarget(word);
    if (target == 0 || store::knownName(unsigned(target))[0] == 0) {
        printCoded("~@CThat person is not in Gabblenet!.\n");
        return 0;
    }
    return target;
}

// A name shown by the name rule, byte by byte (nothing in it read as a code).
void showName(const char* name) {
    const ShownName shown(name);
    for (const char* p = shown.text(); *p; ++p) terminal::showChar(uint8_t(*p), 0);
}

// Node 0 leaves out the node part, for acts on a name instead of a session. The text in more
// follows directly, so it must bring its own blank or colon.
void logAct(const char* what, const char* name, int node, const char* more = "") {
    char line[160];
    if (node != 0)
        std::snprintf(line, sizeof line, "SysOp %s %s (node %d)%s", what, ShownName(name).text(), node, more);
    else
        std::snprintf(line, sizeof line, "SysOp %s %s%s", what, ShownName(name).text(), more);
    console::logActivity(line);
}

// Sends the control text to the caller of node `target`, or acts on this node's own caller.
bool control(int target, char letter, const char* message = "") {
    // The sysop's own node gets no posted line: its caller is told first, and then the same letter
    // is applied to the engine here.
    if (target == int(config().node)) {
        switch (letter) {
        case shown::CONTROL_MUTE:
            shown::tellMuted();
            break;
        case shown::CONTROL_UNMUTE:
            shown::tellUnmuted();
            break;
        case shown::CONTROL_KICK:
            shown::tellKicked(message);
            break;
        }
        engine::applySysopControl(letter);
        return true;
    }
    // The line is the control byte, the letter and the message. A kick message of 75 characters
    // makes 77 bytes and the closing 0, which fits the 80.
    char text[80];
    std::snprintf(text, sizeof text, "%c%c%s", TEXT_CONTROL, letter, message);
    if (store::postLine(uint8_t(WHISPER_BASE + target), text, true)) return true;
    terminal::tellUndone(terminal::Undone::Line);
    return false;
}

void muteOrUnmute(bool mute) {
    const int target = askTarget(mute ? "~@BMute which caller? @E: @F" : "~@BUnmute which caller? @E: @F");
    if (target == 0) return;
    // A copy of the name, as the node table may change while the control is carried out and the
    // name is still needed for the file, the screen and the log.
    const std::string name = store::knownName(unsigned(target));
    // The running session comes first: if it cannot be reached, nothing is saved and nothing is
    // logged.
    if (!control(target, mute ? shown::CONTROL_MUTE : shown::CONTROL_UNMUTE)) return;
    // Kept for his next session; the mute of this one stands either way.
    if (!store::setMutedName(name.c_str(), mute))
        printCoded("~@C*** %s could not be written: a new session of this caller starts %s.\n",
                   store::BAN_FILE, mute ? "unmuted" : "muted");
    printCoded(mute ? "~@E--- Muted: @F" : "~@E--- Unmuted: @F");
    showName(name.c_str());
    printCoded("\n");
    logAct(mute ? "muted" : "unmuted", name.c_str(), target);
}

// Puts the caller of node `target` out with the message; false when it could not be sent.
bool kick(int target, const char* message) {
    // Copied before the kick, because the log line is written after the caller may have gone from
    // the table.
    const std::string name = store::knownName(unsigned(target));
    if (!control(target, shown::CONTROL_KICK, message)) return false;
    char more[100];
    std::snprintf(more, sizeof more, ": %s", message);
    logAct("kicked", name.c_str(), target, message[0] != 0 ? more : "");
    return true;
}

// An end time of 0 is the mark for a ban without end, here and in the ban file's entries.
std::string untilText(uint32_t until) {
    return until == 0 ? "for good" : std::string("until ") + timeText(until);
}

}  // namespace

void muteCommand() { muteOrUnmute(true); }
void unmuteCommand() { muteOrUnmute(false); }

void kickCommand() {
    const int target = askTarget("~@BKick which caller? @E: @F");
    if (target == 0) return;
    char message[76];
    getArgument(message, 75, true, "~@9Message for the caller (Enter for none).\n: ");
    // kick writes the log but shows nothing on success, so the name is kept here for the line on
    // the screen.
    const std::string name = store::knownName(unsigned(target));
    if (!kick(target, message)) return;
    printCoded("~@E--- Kicked: @F");
    showName(name.c_str());
    printCoded("\n");
}

// Nothing is changed until both the minutes and the name have been accepted, and the ban is stored
// before anyone is put out, so a caller who returns at once already meets it.
void banCommand() {
    char minutesText[12];
    getArgument(minutesText, 11, false, "~@BBan for how many minutes? @9(0 for good) @E: @F");
    char* end = nullptr;
    const unsigned long minutes = std::strtoul(minutesText, &end, 10);
    // The first character must be a digit because strtoul also takes blanks and signs, and gives 0
    // for empty text, which would mean a ban for good. The test of end refuses 60X, and a number
    // too large for strtoul comes back as its maximum and fails the limit.
    if (minutesText[0] < '0' || minutesText[0] > '9' || *end != 0 || minutes > MAX_BAN_MINUTES) {
        printCoded("~@C*** Give the minutes first (0 for good), then the name: /BAN 60 JOHN SMITH\n");
        return;
    }
    char name[store::BAN_NAME_SIZE];
    getArgument(name, store::BAN_NAME_SIZE - 1, true, "~@BBan which name? @E: @F");
    upperCaseText(name);
    // A node number stands for its caller's name.
    const long number = std::atol(name);
    // With a caller known on node 12, "12" becomes his name, so the ban follows the name and not
    // the node. If no caller is known there, the digits stay as the name to ban.
    if (number >= 1 && number <= MAX_NODE && store::knownName(unsigned(number))[0] != 0)
        std::snprintf(name, sizeof name, "%s", store::knownName(unsigned(number)));
    if (name[0] == 0) {
        printCoded("~@BAborted.\n");
        return;
    }
    // 60 minutes gives now + 3600. The limit on minutes keeps the product at 315360000 seconds or
    // less, so it cannot overflow 32 bits.
    const uint32_t until = minutes == 0 ? 0 : uint32_t(nowSeconds() + minutes * 60);
    if (!store::addBan(name, until)) {
        printCoded("~@C*** The ban could not be written to %s.\n", store::BAN_FILE);
        return;
    }
    const std::string when = untilText(until);
    printCoded("~@E--- Banned @F");
    showName(name);
    printCoded("@E %s.\n", when.c_str());
    logAct("banned", name, 0, (" " + when).c_str());
    // A caller in the door under that name goes now.
    const store::KnownNodes& nodes = store::known();
    // Goes on after a match, since more than one node may carry the name; case does not count.
    for (int i = 1; i <= MAX_NODE; ++i)
        if (nodes.namesByNode[i][0] != 0 && strcasecmp(nodes.namesByNode[i], name) == 0)
            kick(i, "You are banned from Gabblenet!.");
}

void unbanCommand() {
    char name[store::BAN_NAME_SIZE];
    getArgument(name, store::BAN_NAME_SIZE - 1, true, "~@BLift the ban of which name? @E: @F");
    upperCaseText(name);
    bool found = false;
    // The return value speaks of the file and found of the name, so a name without a ban is not
    // reported as a write error. A node number is not turned into a name here.
    if (!store::liftBan(name, found)) {
        printCoded("~@C*** %s could not be written.\n", store::BAN_FILE);
        return;
    }
    if (!found) {
        printCoded("~@C*** No ban on that name.\n");
        return;
    }
    printCoded("~@E--- Ban lifted: @F");
    showName(name);
    printCoded("\n");
    logAct("lifted the ban of", name, 0);
}

void listBans() {
    std::vector<store::Ban> bans;
    // A file that cannot be read is told apart from an empty list, so the sysop does not take a
    // failure for "nobody is banned".
    if (!store::readBans(nowSeconds(), bans)) {
        printCoded("~@C*** %s cannot be read.\n", store::BAN_FILE);
        return;
    }
    if (bans.empty()) {
        printCoded("~@9--- Nobody is banned.\n");
        return;
    }
    printCoded("~@EBanned names\n");
    for (const store::Ban& ban : bans) {
        printCoded("@F  ");
        showName(ban.name.c_str());
        printCoded("@9 %s\n", untilText(ban.until).c_str());
    }
}

// Takes the same two steps as control does for a mute on this node, but writes nothing, as the
// name is already on file.
void keepStandingMute(const char* chatName) {
    if (!store::mutedName(chatName)) return;
    shown::tellMuted();
    engine::applySysopControl(shown::CONTROL_MUTE);
}

// Both names count, so a new chat name does not get round a ban on the real one. An empty real
// name is not looked up.
bool refusedByBan(const char* chatName, const char* realName) {
    store::Ban ban;
    bool unreadable = false;
    const uint32_t now = nowSeconds();
    // The second search runs just when the first finds nothing, so ban holds the entry that
    // matched and its end time is the one the caller is told.
    const bool banned = store::findBan(chatName, now, ban, &unreadable) ||
                        (realName[0] != 0 && store::findBan(realName, now, ban, &unreadable));
    if (unreadable) {
        // Nobody is kept out by a file that cannot be read; the sysop hears of it.
        char line[80];
        std::snprintf(line, sizeof line, "*** Unable to read %s: no ban checked.", store::BAN_FILE);
        terminal::printLocal("%s", line);
        console::logActivity(line);
    }
    if (!banned) return false;
    shown::tellBanned(ban.until);
    char line[120];
    std::snprintf(line, sizeof line, "Refused %s: banned %s", ShownName(chatName).text(),
                  untilText(ban.until).c_str());
    console::logActivity(line);
    terminal::printLocal("*** %s", line);
    return true;
}

}  // namespace door::commands
