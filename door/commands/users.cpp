// Everyone in the door and on the linked boards, whispers and refusing them.
#include "door/commands/users.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/remote_text.h"
#include "common/words.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/store/ignore.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/output.h"

namespace door::commands {

using terminal::printCoded;

void whisperCommand() {
    char word[36];
    for (;;) {
        getArgument(
            word, 35, false,
            "~@BWho do you want to whisper to? @9(node number or first name)\n@A[? for a list] @E: @F");
        if (word[0] != '?') break;
        listUsers();
    }
    const bool across = strchr(word, '@') != nullptr;
    const int target = across ? 0 : resolveTarget(word);
    if (target == 0 && !across) {
        printCoded("~@CThat person is not in Gabblenet!.\n");
        return;
    }
    char text[79];
    getArgument(text, 78, true, "~@9Enter Message to Whisper.\n: ");
    if (text[0] == 0) {
        printCoded("~@BAborted.\n");
        return;
    }
    if (!mayPost()) return;  // beyond the flood limit: the caller was told
    if (across) return whisperAcross(word, text);
    if (!store::postLine(uint8_t(WHISPER_BASE + target), text, postedBySysop())) {
        terminal::tellUndone(terminal::Undone::Line);
        return;
    }
    printCoded("~@C--- Whispered to node @D%d@C.\n", target);
}

void whisperAcross(const char* nameAtBoard, const char* text) {
    std::string name = nameAtBoard;
    const size_t at = name.rfind('@');
    const std::string board = name.substr(at + 1);
    name.resize(at);
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    if (name.empty() || board.empty()) {
        printCoded("~@CThat person is not in Gabblenet!.\n");
        return;
    }
    // Told here when no link can take it; else the link answers once the other board did.
    RemoteList list;
    if (!store::readRemoteList(list)) {
        printCoded("~@C*** This board is not linked to other boards: the whisper was not sent.\n");
        return;
    }
    if (list.node == 0 || !store::nodeAlive(list.node)) {
        printCoded("~@C*** The link to the other boards is not running: the whisper was not sent.\n");
        return;
    }
    if (!list.up) {
        printCoded("~@C*** The other boards are out of reach: the whisper was not sent.\n");
        return;
    }
    for (const std::string& slot : encodeRemoteText(RemoteKind::Whispered, name, board, text)) {
        if (!store::postLine(uint8_t(WHISPER_BASE + list.node), slot.c_str())) {
            terminal::tellUndone(terminal::Undone::Line);
            return;
        }
    }
}

namespace {

// A name shown by the name rule, byte by byte so nothing in it is read as a colour code; the
// "@" of "NAME@BOARD" is shown as it stands between the two.
void showName(const std::string& name) {
    const size_t at = name.find('@');
    const std::string parts[2] = {name.substr(0, at), at == std::string::npos ? "" : name.substr(at + 1)};
    const ShownName first(parts[0].c_str());
    for (const char* p = first.text(); *p; ++p) terminal::showChar(uint8_t(*p), 0);
    if (at == std::string::npos) return;
    terminal::showChar('@', 0);
    const ShownName second(parts[1].c_str());
    for (const char* p = second.text(); *p; ++p) terminal::showChar(uint8_t(*p), 0);
}

void listIgnored() {
    const std::vector<std::string>& names = store::ignoredNames();
    if (names.empty()) {
        printCoded("~@9--- You are not ignoring anyone.\n");
        return;
    }
    printCoded("~@9--- You are ignoring: @E");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) printCoded("@9, @E");
        showName(names[i]);
    }
    printCoded("\n");
}

// The whole name a typed one stands for: "NAME@BOARD" as typed; a caller's full name, a node
// number or the leading part of a name as the door knows it; else a name already on the list.
// Empty: nobody.
std::string ignoredNameFor(char* typed) {
    upperCaseText(typed);
    if (strchr(typed, '@') != nullptr) return typed;
    const store::KnownNodes& nodes = store::known();
    for (int i = 1; i < NODE_SLOTS; ++i)
        if (nodes.namesByNode[i][0] != 0 && strcasecmp(nodes.namesByNode[i], typed) == 0)
            return nodes.namesByNode[i];
    if (store::isIgnored(typed)) return typed;
    const int node = resolveTarget(typed);
    if (node != 0 && nodes.namesByNode[node][0] != 0) return nodes.namesByNode[node];
    return "";
}

}  // namespace

// IGNORE alone refuses or accepts whispers and lists the ignored names; IGNORE NAME ignores that
// caller, or no longer does. The ignored caller is not told.
void toggleIgnore() {
    const CommandState& args = arguments();
    const char* rest = args.commandArgs + args.argCursor;
    while (*rest == ' ') ++rest;
    if (*rest == 0) {
        if (store::toggleWhisperRefusal()) {
            printCoded("~@B--- You will no longer receive whispers.\n");
        } else {
            printCoded("~@9--- You will now receive whispers.\n");
        }
        listIgnored();
        return;
    }
    char typed[store::IGNORE_NAME_SIZE];
    getArgument(typed, sizeof typed - 1, true, "");
    for (size_t n = strlen(typed); n > 0 && typed[n - 1] == ' '; --n) typed[n - 1] = 0;
    if (strcasecmp(typed, "SYSOP") == 0) {
        printCoded("~@C*** The SysOp cannot be ignored.\n");
        return;
    }
    const std::string name = ignoredNameFor(typed);
    if (name.empty()) {
        printCoded("~@CThat person is not in Gabblenet!.\n");
        return;
    }
    if (strcasecmp(name.c_str(), store::ownNode().name) == 0) {
        printCoded("~@C*** You cannot ignore yourself.\n");
        return;
    }
    switch (store::toggleIgnored(name.c_str())) {
    case store::IgnoreChange::Added:
        printCoded("~@B--- You are now ignoring @E");
        showName(name);
        printCoded("@B.\n");
        break;
    case store::IgnoreChange::Removed:
        printCoded("~@9--- You are no longer ignoring @E");
        showName(name);
        printCoded("@9.\n");
        break;
    case store::IgnoreChange::NotSaved:
        printCoded("~@C*** Your ignore list could not be saved; nothing was changed.\n");
        break;
    }
}

void listUsers() {
    printCoded("\n@EList of Users in Gabblenet!\n");
    printCoded("@9## ID Name                           Room\n@9");
    printCoded("@1%s@B", LIST_SEPARATOR);
    listCallerRows(false, [](int n, const NodeRecord& record, const RoomRecord& room) {
        printCoded("%2d %c%c %-30.30s %.30s\n", n, initialChar(uint8_t(record.initials >> 8)),
                   initialChar(uint8_t(record.initials)), ShownName(record.name).text(),
                   room.name[0] == '/' ? "(private)" : ShownName(room.name).text());
    });
    printCoded("@1%s", LIST_SEPARATOR);
}

void listRemoteCallers() {
    RemoteList list;
    if (!store::readRemoteList(list)) {
        printCoded("~@C*** This board is not linked to other boards.\n");
        return;
    }
    if (list.node != 0 && !store::nodeAlive(list.node)) {
        // Left behind by a link that did not end cleanly.
        printCoded("~@C*** The link to the other boards is not running.\n");
        return;
    }
    if (!list.up) {
        printCoded("~@C*** The other boards are out of reach.\n");
        return;
    }
    const char* room = store::currentRoom().name;
    int shown = 0;
    for (const RemoteEntry& entry : list.entries) {
        if (room[0] == '/' || strncasecmp(entry.room.c_str(), room, sizeof store::currentRoom().name) != 0)
            continue;
        if (shown++ == 0) printCoded("~@F*** In this room on the other boards:\n");
        // The "@" between name and board is shown as it stands, outside the colour codes.
        printCoded("@E  %s", ShownName(entry.name.c_str()).text());
        terminal::showChar('@', 0);
        printCoded("%s\n", ShownName(entry.board.c_str()).text());
    }
    if (shown == 0) printCoded("~@C*** Nobody is in this room on the other boards.\n");
}

}  // namespace door::commands
