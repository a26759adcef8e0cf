// Posting whole texts through the line ring, showing them on receipt, the notices between nodes and
// the node-table scan that announces arrivals and departures.
#include "door/store/exchange.h"

#include <cstdio>
#include <cstring>

#include "door/commands/rooms.h"
#include "door/engine/service.h"
#include "door/session/state.h"
#include "door/store/store.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

namespace {

constexpr long ROOM_RECORD = sizeof(RoomRecord);
constexpr long NODE_RECORD = sizeof(NodeRecord);
constexpr long LINE_RECORD = sizeof(LineRecord);

uint8_t ownNodeNumber() { return uint8_t(session.node); }

// The name this node knows for a sender; empty for anything outside the table.
const char* nameOf(uint8_t fromNode) {
    unsigned n = fromNode & 0x7F;
    return n < NODE_SLOTS ? nodes.namesByNode[n] : "";
}

void rosterNotice(ChatEvent) { scanNodeTable(false); }

// A caller who leaves before this node has heard of his arrival (he dropped straight after
// entering, while this node was busy) has no name here: say nothing rather than a nameless line.
bool senderKnown(ChatEvent event) {
    if (nameOf(event.fromNode)[0] != 0) return true;
    if (session.debugMode)
        printLocal("notice from node %u, who is not known here", unsigned(event.fromNode & 0x7F));
    return false;
}

void droppedNotice(ChatEvent event) {
    if (senderKnown(event)) printCoded("~@9*** @B%s @9dropped carrier.\n", nameOf(event.fromNode));
}

void timeoutNotice(ChatEvent event) {
    if (senderKnown(event)) printCoded("~@C*** @E%s @Chas ran out of time.\n", nameOf(event.fromNode));
}

void sysopJoinNotice(ChatEvent) { printCoded("~@F*** the @BSysOp @Fhas joined this room.\n"); }

void sysopLeaveNotice(ChatEvent) { printCoded("~@F*** the @BSysOp @Fhas left this room.\n"); }

void controlText(char what) {
    if (what == 'E') {
        printCoded("~@E*** You have been expelled from this room by the room owner.\n");
        char publicRoom[] = "PUBLIC";
        changeRoom(publicRoom);
    }
}

}  // namespace

const NoticeHandler noticeHandlers[5] = {rosterNotice, droppedNotice, timeoutNotice, sysopJoinNotice,
                                         sysopLeaveNotice};

void postLine(uint8_t target, const char* text) {
    LineRecord line{};
    line.node = ownNodeNumber();
    line.room = store.currentRoom.number;
    std::snprintf(line.text, sizeof line.text, "%s", text);

    // The slot is taken under the room record's lock, so two nodes of one room never share one.
    const long position = long(store.currentRoom.number - 1) * ROOM_RECORD;
    lockRoomRange(uint32_t(position), uint32_t(ROOM_RECORD), LockReport::Silent);
    RoomRecord room{};
    dosSeek(store.roomFile, position, SEEK_SET);
    uint8_t slot;
    if (readWithRetry(store.roomFile, &room, sizeof room) == ROOM_RECORD) {
        slot = uint8_t((room.lastSlot + 1) % LINE_SLOTS);
        room.lastSlot = slot;
        dosSeek(store.roomFile, position, SEEK_SET);
        dosWrite(store.roomFile, &room, sizeof room);
    } else {
        // Unreadable record: leave it alone rather than write back garbage.
        slot = uint8_t((store.lastPostedSlot + 1) % LINE_SLOTS);
    }
    store.lastPostedSlot = slot;
    dosSeek(store.lineFile, long(slot) * LINE_RECORD, SEEK_SET);
    dosWrite(store.lineFile, &line, sizeof line);
    if (session.modeFlags & MODE_COMMIT) commitFile(store.lineFile);
    dosUnlock(store.roomFile, uint32_t(position), uint32_t(ROOM_RECORD));

    sendEvent(ChatEvent{uint8_t(EV_LINE_BASE + slot), ownNodeNumber(), target, ORIGIN_LOCAL});
    engine.lineInProgress = 0;
}

void showPostedLine(ChatEvent event) {
    if (event.code < EV_LINE_BASE || event.code >= EV_LINE_BASE + LINE_SLOTS) return;
    LineRecord line{};
    if (dosSeek(store.lineFile, long(event.code - EV_LINE_BASE) * LINE_RECORD, SEEK_SET) < 0) return;
    if (dosRead(store.lineFile, &line, sizeof line) != LINE_RECORD) return;
    line.text[sizeof line.text - 1] = 0;

    // Rooms share the ring: by the time a late reader gets here the slot may hold another room's
    // text (a private room's too). Show it only when it is still what the event announced.
    const uint8_t sender = event.fromNode & 0x7F;
    const bool toRoom = event.target != TARGET_ALL && event.target < WHISPER_BASE;
    if (line.node != sender || (toRoom && line.room != event.target)) {
        if (session.debugMode) {
            printLocal("*** slot %u overwritten (node %u room %u, expected node %u room %u)",
                       unsigned(event.code - EV_LINE_BASE), unsigned(line.node), unsigned(line.room),
                       unsigned(sender), unsigned(event.target));
        }
        return;
    }

    if (event.target == uint8_t(WHISPER_BASE + ownNodeNumber())) {
        event.target = store.currentRoom.number;
        printCoded("~@F*** @E%s @Fwhispers: ", nameOf(event.fromNode));
    }
    const char* text = line.text;
    if (text[0] == TEXT_CONTROL) {
        controlText(text[1]);
        return;
    }
    if (text[0] == TEXT_SYSTEM) {
        event.fromNode = 0;
        ++text;
    }
    for (; *text; ++text) showChar(uint8_t(*text), event.fromNode);
    if (output.lineLength != 0) showChar(KEY_ENTER, event.fromNode);
}

void scanNodeTable(bool listPresent) {
    const uint8_t ownRoom = store.currentRoom.number;
    const uint16_t self = session.node;
    int present = 0;
    long length = dosLength(store.nodeTable);
    if (length < 0) length = 0;

    for (int n = 1; n <= MAX_NODE && long(n - 1) * NODE_RECORD < length; ++n) {
        NodeRecord record{};
        dosSeek(store.nodeTable, long(n - 1) * NODE_RECORD, SEEK_SET);
        if (readWithRetry(store.nodeTable, &record, sizeof record) < 0) {
            printLocal("Read error #%d...", dosLastError());
        }
        if (record.node != n || n == self) continue;
        record.name[sizeof record.name - 1] = 0;
        char* knownName = nodes.namesByNode[n];

        if (nodes.initialsByNode[n] != 0) {
            if (record.name[0] == 0) {
                printCoded("~@F*** @E%s @Fhas left Gabblenet!.\n", knownName);
                nodes.roomsByNode[n] = 0;
                nodes.initialsByNode[n] = 0;
                knownName[0] = 0;
                continue;
            }
            if (std::strncmp(record.name, knownName, NODE_NAME_SIZE) != 0) {
                if (record.room == ownRoom) printCoded("~@C%s is now known as %s.\n", knownName, record.name);
                std::snprintf(knownName, NODE_NAME_SIZE, "%s", record.name);
                nodes.initialsByNode[n] = record.initials;
            }
            if (nodes.roomsByNode[n] == record.room) {
                if (record.room == ownRoom) {
                    ++present;
                    if (listPresent) printCoded("~@F*** @E%s @Fis here.\n", record.name);
                }
                continue;
            }
            if (listPresent) {
                // This node has just arrived: a caller who moved into the room before this node
                // heard of the move is present like the others (noting the move silently would
                // leave him unannounced for good, since his own notice then finds nothing new).
                if (record.room == ownRoom) {
                    ++present;
                    printCoded("~@F*** @E%s @Fis here.\n", record.name);
                }
            } else {
                if (nodes.roomsByNode[n] == ownRoom) {
                    printCoded("~@F*** @E%s @Fhas left the room.\n", knownName);
                    RoomRecord entered = readRoomRecord(record.room);
                    if (entered.name[0] != 0 && entered.name[0] != '/')
                        printCoded("*** and entered the %s room.\n", entered.name);
                } else if (record.room == ownRoom) {
                    printCoded("~@F*** @E%s @Fhas entered the room.\n", record.name);
                    ++present;
                }
            }
            nodes.roomsByNode[n] = record.room;
            continue;
        }

        if (record.name[0] == 0) continue;
        if (record.room == ownRoom) {
            ++present;
            if (listPresent) {
                printCoded("~@F*** @E%s @Fis here.\n", record.name);
            } else {
                printCoded("~@F*** @E%s @Fhas entered the room.\n", record.name);
            }
        }
        std::snprintf(knownName, NODE_NAME_SIZE, "%s", record.name);
        nodes.initialsByNode[n] = record.initials;
        nodes.roomsByNode[n] = record.room;
    }

    if (present == session.autoLineUsers && !(session.modeFlags & MODE_LINE) &&
        (session.modeFlags & MODE_AUTO_LINE)) {
        printCoded("~@F*** Switching to Line-by-Line mode...\n");
        session.modeFlags |= MODE_LINE;
    }
}
