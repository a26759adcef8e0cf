// Rooms: moving between them, listing them, ownership and expulsion.
#include "door/commands/rooms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/words.h"
#include "door/commands/parser.h"
#include "door/console/records.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/session/state.h"
#include "door/store/exchange.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

namespace {

constexpr long ROOM_RECORD = sizeof(RoomRecord);

bool isOwner() {
    if (store.currentRoom.owner == store.ownNode.node) return true;
    printCoded("~@CYou are not the owner of this room.\n");
    return false;
}

// Asks for the caller the owner means ("?" lists the room), 0 when nobody.
uint8_t askRoomTarget(const char* prompt) {
    char word[36];
    for (;;) {
        getArgument(word, 35, false, prompt);
        if (word[0] != '?') break;
        listRoomUsers();
    }
    uint8_t target = uint8_t(resolveTarget(word));
    if (target == 0) printCoded("~@BThere is no one on that node or by that name.\n");
    return target;
}

}  // namespace

// Pauses a long list: "press any key", and the colour of the list comes back afterwards.
void pauseList() {
    const uint8_t colour = output.currentColour;
    printCoded("@F*** press any key\n");
    setColour(colour);
    waitForKey();
    (void)readKeyEvent();
}

void changeRoom(char* name) {
    upperCaseText(name);
    closeTranscript();
    char previous[sizeof store.currentRoom.name];
    std::snprintf(previous, sizeof previous, "%s", store.currentRoom.name);
    leaveRoom();
    if (joinRoomIfFree(name)) {
        printCoded("~@F*** Entering @B%s @Froom.\n", store.currentRoom.name);
    } else {
        // Every room number is taken: go back where the caller was.
        printLocal("*** No room slot left for %.39s", name);
        printCoded("~@C*** No room is free for @E%.39s@C, you stay in @E%s@C.\n", name, previous);
        if (!joinRoomIfFree(previous)) joinRoom("PUBLIC");
    }
    store.ownNode.room = store.currentRoom.number;
    if (session.node < NODE_SLOTS) nodes.roomsByNode[session.node] = store.currentRoom.number;
    writeNodeRecord();
    announceRosterChange();
    scanNodeTable(true);
    openTranscript();
}

void joinCommand() {
    if (commands.argCursor >= COMMAND_ARGS_SIZE || commands.commandArgs[commands.argCursor] == 0) {
        listRooms();
        printCoded("~@BEnter a room name or make up a new one. To make a private\n");
        printCoded("room, prefix the name with a slash @9(example: @F/MINE@9)\n");
    }
    char word[41];
    getArgument(word, 40, false, "@C[ENTER aborts] @E: @F");
    if (word[0] >= '0' && word[0] <= '9') {
        joinRoomByNumber(commands.commandArgs);
    } else if (word[0] != 0) {
        changeRoom(word);
    } else {
        printCoded("~@FAborted.\n");
    }
}

void joinRoomByNumber(const char* text) {
    const long number = std::atol(text);
    RoomRecord room{};
    long got = 0;
    if (number >= 1 && number <= 255 && dosSeek(store.roomFile, (number - 1) * ROOM_RECORD, SEEK_SET) >= 0) {
        got = dosRead(store.roomFile, &room, sizeof room);
    }
    if (got <= 0 || room.occupants == 0) {
        printCoded("~@9Sorry, room @E#%lu @9does not exist.\n", (unsigned long)number);
        return;
    }
    room.name[sizeof room.name - 1] = 0;
    if (room.name[0] == '/') {
        printCoded("~@9You must use the name to enter a private room...\n");
        return;
    }
    changeRoom(room.name);
}

void listRooms() {
    dosSeek(store.roomFile, 0, SEEK_SET);
    printCoded("\n@ERooms Available\n");
    printCoded("@9## Room Name                    People in Room     Room Owner\n@1");
    printCodedText(LIST_SEPARATOR);
    long length = dosLength(store.roomFile);
    for (long position = 0; position < length; position += ROOM_RECORD) {
        RoomRecord room{};
        dosSeek(store.roomFile, position, SEEK_SET);
        if (dosRead(store.roomFile, &room, sizeof room) <= 0) continue;
        if (room.occupants == 0) continue;
        room.name[sizeof room.name - 1] = 0;
        const char* owner = room.owner == 0           ? "(public)"
                            : room.owner < NODE_SLOTS ? nodes.namesByNode[room.owner]
                                                      : "";
        printCoded("@E%2u @C%-40.40s @D%2u @F%.30s\n", unsigned(room.number),
                   room.name[0] == '/' ? "(private)" : room.name, unsigned(room.occupants), owner);
    }
    printCoded("@1%s", LIST_SEPARATOR);
}

void listCallerRows(bool roomOnly, void (*row)(int node, const NodeRecord& record, const RoomRecord& room)) {
    const int rowsPerPage = session.screenHeight > 4 ? session.screenHeight - 3 : 1;
    int rows = 0;
    for (int n = 1; n <= 255; ++n) {
        NodeRecord record;
        const int slot = readNodeSlot(n, record);
        if (slot < 0) break;
        if (slot == 0 || (roomOnly && record.room != store.currentRoom.number)) continue;
        row(n, record, readRoomRecord(record.room));
        if (++rows >= rowsPerPage) {
            pauseList();
            rows = 0;
        }
    }
}

void listRoomUsers() {
    printCoded("\n@BList of Users in Gabblenet!\n");
    printCoded("@9## ID Name                           Room\n@9");
    printCoded("@1%s", LIST_SEPARATOR);
    listCallerRows(true, [](int n, const NodeRecord& record, const RoomRecord& room) {
        printCoded("@E%2d @C%c%c @D%-30.30s @9%.30s\n", n, initialChar(uint8_t(record.initials >> 8)),
                   initialChar(uint8_t(record.initials)), record.name, room.name);
    });
    printCoded("@1%s", LIST_SEPARATOR);
}

void grantCommand() {
    if (!isOwner()) return;
    const uint8_t target = askRoomTarget("~@CGrant Ownership to who? @D(? for list) @E: @F");
    if (target == 0) return;
    const long position = long(store.currentRoom.number - 1) * ROOM_RECORD;
    lockRoomRange(uint32_t(position), uint32_t(ROOM_RECORD), LockReport::Locking);
    RoomRecord room{};
    dosSeek(store.roomFile, position, SEEK_SET);
    if (dosRead(store.roomFile, &room, sizeof room) == ROOM_RECORD) {
        room.owner = target;
        dosSeek(store.roomFile, position, SEEK_SET);
        dosWrite(store.roomFile, &room, sizeof room);
    }
    dosUnlock(store.roomFile, uint32_t(position), uint32_t(ROOM_RECORD));
    postLine(uint8_t(WHISPER_BASE + target), "--- You have been granted ownership of this room.");
    printCoded("~@EOwnership Transfered.\n");
}

void expelCommand() {
    if (!isOwner()) return;
    const uint8_t target = askRoomTarget("~@CExpel which user from this room? @D(? for list) @E: @F");
    if (target == 0) return;
    const char text[] = {TEXT_CONTROL, 'E', 'X', 'P', 'E', 'L', 0};
    postLine(uint8_t(WHISPER_BASE + target), text);
    announceRosterChange();
    scanNodeTable(false);
    printCoded("~@EUser Expelled.\n");
}
