// Everyone in the door, whispers and refusing them.
#include "door/commands/users.h"

#include <cstdio>

#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/engine/events.h"
#include "door/session/state.h"
#include "door/store/exchange.h"
#include "door/store/store.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

namespace {

constexpr long ROOM_RECORD = sizeof(RoomRecord);
constexpr long NODE_RECORD = sizeof(NodeRecord);

const char* const SEPARATOR = "-------------------------------------------------------------------------\n";

char initialChar(uint8_t c) { return c ? char(c) : ' '; }

}  // namespace

void whisperCommand() {
    char word[36];
    for (;;) {
        getArgument(word, 35, false,
                    "~@BWho do you want to whisper to? @9(node number or first name)\n@A[? for a list] @E: @F");
        if (word[0] != '?') break;
        listUsers();
    }
    const int target = resolveTarget(word);
    if (target == 0) {
        printCoded("~@CThat person is not in Gabblenet!.\n");
        return;
    }
    char text[79];
    getArgument(text, 78, true, "~@9Enter Message to Whisper.\n: ");
    if (text[0] == 0) {
        printCoded("~@BAborted.\n");
        return;
    }
    postLine(uint8_t(WHISPER_BASE + target), text);
    printCoded("~@C--- Whispered to node @D%d@C.\n", target);
}

void toggleIgnore() {
    store.ownNode.flags ^= NODE_NO_WHISPERS;
    if (store.ownNode.flags & NODE_NO_WHISPERS) {
        printCoded("~@B--- You will no longer receive whispers.\n");
    } else {
        printCoded("~@9--- You will now receive whispers.\n");
    }
}

void listUsers() {
    printCoded("\n@EList of Users in Gabblenet!\n");
    printCoded("@9## ID Name                           Room\n@9");
    printCoded("@1%s@B", SEPARATOR);
    const int rowsPerPage = session.screenHeight > 4 ? session.screenHeight - 3 : 1;
    int rows = 0;
    for (int n = 1; n <= 255; ++n) {
        NodeRecord record{};
        if (dosSeek(store.nodeTable, long(n - 1) * NODE_RECORD, SEEK_SET) < 0) break;
        long got = dosRead(store.nodeTable, &record, sizeof record);
        if (got <= 0) break;
        if (got != NODE_RECORD || record.name[0] == 0 || record.node != n) continue;
        record.name[sizeof record.name - 1] = 0;
        RoomRecord room{};
        if (record.room != 0 && dosSeek(store.roomFile, long(record.room - 1) * ROOM_RECORD, SEEK_SET) >= 0 &&
            dosRead(store.roomFile, &room, sizeof room) == ROOM_RECORD) {
            room.name[sizeof room.name - 1] = 0;
        } else {
            room = RoomRecord{};
        }
        printCoded("%2d %c%c %-30.30s %.30s\n", n, initialChar(uint8_t(record.initials >> 8)),
                   initialChar(uint8_t(record.initials)), record.name, room.name[0] == '/' ? "(private)" : room.name);
        if (++rows >= rowsPerPage) {
            pauseList();
            rows = 0;
        }
    }
    printCoded("@1%s", SEPARATOR);
}
