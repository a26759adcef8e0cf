// Rooms: moving between them, listing them, ownership and expulsion.
#include "door/commands/rooms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/commands/parser.h"
#include "door/console/logs.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/shown/notices.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

namespace door::commands {

using namespace terminal;
using store::currentRoom;
using store::ownNode;

namespace {

// Moves a caller between the rooms of the shared room file, lists rooms and callers, and lets a
// room's owner hand it over or put someone out. A join by word, by number or by expulsion ends in
// changeRoom, which leaves the old room first and falls back to it, then to PUBLIC, when the new
// one cannot be had. Owner commands check the room file, ask for a target and reach that caller
// with a line posted to his node. Record N of the file starts at (N - 1) * ROOM_RECORD.
constexpr long ROOM_RECORD = sizeof(RoomRecord);

// Tells the caller where a join with its fall-back to PUBLIC ended.
void reportJoin(store::JoinResult result, const char* name) {
    // A plain join is silent here. InPublic goes through the "no slot" lines first, so the caller
    // learns both why he failed and where he is.
    if (result == store::JoinResult::Joined) return;
    if (result == store::JoinResult::NotWritten) {
        tellUndone(Undone::Room);
        return;
    }
    printLocal("*** No room slot left for %.39s", name);
    printCoded("~@C*** There is no room left for @E%.39s@C, please try again later.\n",
               ShownName(name).text());
    if (result == store::JoinResult::InPublic) printCoded("~@F*** You are in the @BPUBLIC @Froom.\n");
}

// Tells the caller himself when he is not the owner, so the commands just return on false.
bool isOwner() {
    // The room file decides, not the copy taken at the join: /GRANT moves the powers at once.
    if (store::roomOwnerNow() == ownNode().node) return true;
    printCoded("~@CYou are not the owner of this room.\n");
    return false;
}

// Asks for the caller the owner means ("?" lists the room), 0 when nobody.
uint8_t askRoomTarget(const char* prompt) {
    char word[36];
    for (;;) {
        getArgument(word, 35, false, prompt);
        // A "?" shows the list and asks again; any other word ends the loop, an empty one too.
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
    // The colour is saved before the prompt, whose @F changes it; rows that set no colour of their
    // own would otherwise go on in the prompt's colour.
    const uint8_t colour = currentColour();
    printCoded("@F*** press any key\n");
    setColour(colour);
    waitForKey();
    (void)console::readKeyEvent();
}

// The name is put in capitals in place, so it must be writable memory. Whatever the outcome, the
// node record, the roster and the transcript are brought up to date at the end, because the caller
// has left his old room by then.
void changeRoom(char* name) {
    upperCaseText(name);
    console::closeTranscript();
    // Copied before leaveRoom, since the way back needs the old name after currentRoom() has
    // changed.
    char previous[sizeof currentRoom().name];
    std::snprintf(previous, sizeof previous, "%s", currentRoom().name);
    store::leaveRoom();
    const store::JoinResult joined = store::tryJoinRoom(name);
    if (joined == store::JoinResult::Joined) {
        printCoded("~@F*** Entering @B%s @Froom.\n", ShownName(currentRoom().name).text());
    } else {
        // Every room number is taken, or the room file cannot be written: go back where the
        // caller was.
        if (joined == store::JoinResult::NotWritten) {
            tellUndone(Undone::Room);
        } else {
            printLocal("*** No room slot left for %.39s", name);
            printCoded("~@C*** No room is free for @E%.39s@C, you stay in @E%s@C.\n", ShownName(name).text(),
                       ShownName(previous).text());
        }
        // The old room may be refused too, as leaving gave up the place in it; PUBLIC is the last
        // resort.
        if (!store::joinRoomIfFree(previous)) {
            const store::JoinResult back = store::joinRoom("PUBLIC");
            // One line for one failed move.
            if (back != store::JoinResult::NotWritten || joined != store::JoinResult::NotWritten)
                reportJoin(back, "PUBLIC");
        }
    }
    // The record goes out before the announcement, so that a door which looks at the table on
    // hearing of it finds the new room.
    store::writeNodeRecord();
    engine::announceRosterChange();
    shown::scanNodeTable(true);
    console::openTranscript();
}

void joinStartRoom(const char* name) {
    char wanted[sizeof currentRoom().name];
    // Cuts a long name to the size of a room name, so the join and the report use the same text.
    std::snprintf(wanted, sizeof wanted, "%s", name);
    reportJoin(store::joinRoom(wanted), wanted);
}

void expelledToPublic() {
    // An array and not a literal, because changeRoom writes capitals into it.
    char publicRoom[] = "PUBLIC";
    changeRoom(publicRoom);
}

void joinCommand() {
    // The cursor may stand at the end of the buffer, so its range is tested before the byte is
    // read. The room list is shown just when no argument was given.
    if (arguments().argCursor >= COMMAND_ARGS_SIZE || arguments().commandArgs[arguments().argCursor] == 0) {
        listRooms();
        printCoded("~@BEnter a room name or make up a new one. To make a private\n");
        printCoded("room, prefix the name with a slash @9(example: @F/MINE@9)\n");
    }
    char word[41];
    getArgument(word, 40, false, "@C[ENTER aborts] @E: @F");
    // A leading digit always means a room number, so a name such as 2ND is not taken as a name
    // here.
    if (word[0] >= '0' && word[0] <= '9') {
        joinRoomByNumber(arguments().commandArgs);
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
    // atol gives 0 for text without a number, and the range test stops that, negative numbers and
    // numbers past 255 before the seek. Room 3 is read at 2 * ROOM_RECORD.
    if (number >= 1 && number <= 255 &&
        dosSeek(store::files().roomFile, (number - 1) * ROOM_RECORD, SEEK_SET) >= 0) {
        got = dosRead(store::files().roomFile, &room, sizeof room);
    }
    // The record starts zeroed, so a failed seek or read ends here as well. A slot without
    // occupants counts as no room, whatever name is left in it.
    if (got <= 0 || room.occupants == 0) {
        printCoded("~@9Sorry, room @E#%lu @9does not exist.\n", (unsigned long)number);
        return;
    }
    // The record comes from a shared file, so the end of the name is set here before it is used as
    // text.
    room.name[sizeof room.name - 1] = 0;
    // A number must not open a private room, since anyone can count through the numbers; the name
    // serves as its key.
    if (room.name[0] == '/') {
        printCoded("~@9You must use the name to enter a private room...\n");
        return;
    }
    changeRoom(room.name);
}

void listRooms() {
    dosSeek(store::files().roomFile, 0, SEEK_SET);
    printCoded("\n@ERooms Available\n");
    printCoded("@9## Room Name                    People in Room     Room Owner\n@1");
    printCodedText(LIST_SEPARATOR);
    long length = dosLength(store::files().roomFile);
    for (long position = 0; position < length; position += ROOM_RECORD) {
        RoomRecord room{};
        dosSeek(store::files().roomFile, position, SEEK_SET);
        // An unreadable record is passed over and the list goes on; the seek by position keeps the
        // next one in step.
        if (dosRead(store::files().roomFile, &room, sizeof room) <= 0) continue;
        if (room.occupants == 0) continue;
        room.name[sizeof room.name - 1] = 0;
        // Owner 0 marks a public room. A number outside the node table gives a blank instead of a
        // read past namesByNode.
        const char* owner = room.owner == 0           ? "(public)"
                            : room.owner < NODE_SLOTS ? store::known().namesByNode[room.owner]
                                                      : "";
        printCoded("@E%2u @C%-40.40s @D%2u @F%.30s\n", unsigned(room.number),
                   room.name[0] == '/' ? "(private)" : ShownName(room.name).text(), unsigned(room.occupants),
                   ShownName(owner).text());
    }
    printCoded("@1%s", LIST_SEPARATOR);
}

void listCallerRows(bool roomOnly, void (*row)(int node, const NodeRecord& record, const RoomRecord& room)) {
    // Three lines are kept free for what surrounds the rows: a height of 25 gives pages of 22
    // rows, and a height of 4 or less pauses after each row.
    const int rowsPerPage = config().screenHeight > 4 ? config().screenHeight - 3 : 1;
    int rows = 0;
    for (int n = 1; n <= 255; ++n) {
        NodeRecord record;
        const int slot = store::readNodeSlot(n, record);
        // A negative answer ends the walk, while 0 is a slot to pass over with more to follow.
        if (slot < 0) break;
        if (slot == 0 || (roomOnly && record.room != currentRoom().number)) continue;
        row(n, record, store::readRoomRecord(record.room));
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
    // The lambda captures nothing, as row is a plain function pointer. The initials are two bytes
    // in one number, the high one first: 0x4A53 prints JS. The room name is shown even when
    // private, since those listed are in it with the caller.
    listCallerRows(true, [](int n, const NodeRecord& record, const RoomRecord& room) {
        printCoded("@E%2d @C%c%c @D%-30.30s @9%.30s\n", n, initialChar(uint8_t(record.initials >> 8)),
                   initialChar(uint8_t(record.initials)), ShownName(record.name).text(),
                   ShownName(room.name).text());
    });
    printCoded("@1%s", LIST_SEPARATOR);
}

void grantCommand() {
    if (!isOwner()) return;
    const uint8_t target = askRoomTarget("~@CGrant Ownership to who? @D(? for list) @E: @F");
    if (target == 0) return;
    // The room file is changed before the new owner is told; if the line to him fails, the grant
    // still stands.
    if (!store::setRoomOwner(target)) {
        tellUndone(Undone::Owner);
        return;
    }
    // "Transfered" below is the door's own text, misspelt as callers have always seen it: keep it.
    if (!store::postLine(uint8_t(WHISPER_BASE + target), "--- You have been granted ownership of this room."))
        tellUndone(Undone::Line);
    printCoded("~@EOwnership Transfered.\n");
}

void expelCommand() {
    if (!isOwner()) return;
    const uint8_t target = askRoomTarget("~@CExpel which user from this room? @D(? for list) @E: @F");
    if (target == 0) return;
    // The owner's power ends at her room: a caller elsewhere is none of her business.
    NodeRecord record{};
    // Reads the target's record afresh from the node table, so a caller who has just moved on is
    // judged by the room he is in now.
    if (store::readNodeSlot(target, record) != 1 || record.room != currentRoom().number) {
        printCoded("~@CThat user is not in this room.\n");
        return;
    }
    // The leading control byte sets this apart from a typed whisper. This door moves nobody
    // itself: the target's door has to act on the line.
    const char text[] = {TEXT_CONTROL, 'E', 'X', 'P', 'E', 'L', 0};
    if (!store::postLine(uint8_t(WHISPER_BASE + target), text)) {
        tellUndone(Undone::Line);
        return;
    }
    engine::announceRosterChange();
    shown::scanNodeTable(false);
    printCoded("~@EUser Expelled.\n");
}

}  // namespace door::commands
