// Everyone in the door and on the linked boards, whispers and refusing them.
#include "door/commands/users.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/remote_text.h"

#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/output.h"

namespace door::commands {

using terminal::printCoded;

// Sends whispers to callers here and on linked boards, switches their receipt on or off, and lists
// who is present. A target with an "@" in it goes to whisperAcross, which hands the text to the
// link's node in encoded lines; any other is resolved to a node and gets one line. Both whispers
// to other boards and the remote list depend on the stored remote list, and check that it exists,
// that the link's node is alive and that the link is up, in that order.
void whisperCommand() {
    char word[36];
    for (;;) {
        getArgument(
            word, 35, false,
            "~@BWho do you want to whisper to? @9(node number or first name)\n@A[? for a list] @E: @F");
        if (word[0] != '?') break;
        listUsers();
    }
    // JOHN@EAST is never looked up among the local callers; its target stays 0, which is why the
    // test below asks for both.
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
    if (across) return whisperAcross(word, text);
    if (!store::postLine(uint8_t(WHISPER_BASE + target), text)) {
        terminal::tellUndone(terminal::Undone::Line);
        return;
    }
    printCoded("~@C--- Whispered to node @D%d@C.\n", target);
}

// The text before the last "@" is the name and the rest the board: A@B@EAST gives A@B and EAST.
// The argument must hold an "@", which whisperCommand has checked; without one the resize would
// throw.
void whisperAcross(const char* nameAtBoard, const char* text) {
    std::string name = nameAtBoard;
    const size_t at = name.rfind('@');
    // Taken before name is shortened, which cuts the board off.
    const std::string board = name.substr(at + 1);
    name.resize(at);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can be in a plain char.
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
    // The list can outlast the link that wrote it, so its node must be alive before its up flag
    // means anything.
    if (list.node == 0 || !store::nodeAlive(list.node)) {
        printCoded("~@C*** The link to the other boards is not running: the whisper was not sent.\n");
        return;
    }
    if (!list.up) {
        printCoded("~@C*** The other boards are out of reach: the whisper was not sent.\n");
        return;
    }
    // A whisper may need more than one line; they are posted in order, and the first failure stops
    // the rest.
    for (const std::string& slot : encodeRemoteText(RemoteKind::Whispered, name, board, text)) {
        if (!store::postLine(uint8_t(WHISPER_BASE + list.node), slot.c_str())) {
            terminal::tellUndone(terminal::Undone::Line);
            return;
        }
    }
}

void toggleIgnore() {
    // The answer is the state after the switch: true means whispers are now refused.
    if (store::toggleWhisperRefusal()) {
        printCoded("~@B--- You will no longer receive whispers.\n");
    } else {
        printCoded("~@9--- You will now receive whispers.\n");
    }
}

void listUsers() {
    printCoded("\n@EList of Users in Gabblenet!\n");
    printCoded("@9## ID Name                           Room\n@9");
    printCoded("@1%s@B", LIST_SEPARATOR);
    // This list covers callers in other rooms as well, so the name of a private room is hidden,
    // unlike in listRoomUsers.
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
        // A private room matches no remote entry, so its caller gets the "nobody" line even if a
        // board has a room of that name. The comparison ignores case and stops at the size of the
        // room field.
        if (room[0] == '/' || strncasecmp(entry.room.c_str(), room, sizeof store::currentRoom().name) != 0)
            continue;
        // The heading waits for the first match, so it does not appear above an empty list; the
        // same count decides the closing line.
        if (shown++ == 0) printCoded("~@F*** In this room on the other boards:\n");
        // The "@" between name and board is shown as it stands, outside the colour codes.
        printCoded("@E  %s", ShownName(entry.name.c_str()).text());
        terminal::showChar('@', 0);
        printCoded("%s\n", ShownName(entry.board.c_str()).text());
    }
    if (shown == 0) printCoded("~@C*** Nobody is in this room on the other boards.\n");
}

}  // namespace door::commands
