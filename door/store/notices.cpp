// The notices between nodes and the node-table scan that announces arrivals and departures.
#include "door/store/notices.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "door/base/config.h"
#include "common/names.h"
#include "door/base/toggles.h"
#include "door/exchange/service.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/dosfile.h"

namespace door::store {

namespace {

constexpr long NODE_RECORD = sizeof(NodeRecord);

void rosterNotice(ChatEvent) { scanNodeTable(false); }

// A caller who leaves before this node has heard of his arrival (he dropped straight after
// entering, while this node was busy) has no name here: say nothing rather than a nameless line.
bool senderKnown(ChatEvent event) {
    if (knownName(event.fromNode)[0] != 0) return true;
    if (toggles().debug())
        local("notice from node %u, who is not known here", unsigned(event.fromNode & 0x7F));
    return false;
}

void droppedNotice(ChatEvent event) {
    if (senderKnown(event))
        say("~@9*** @B%s @9dropped carrier.\n", ShownName(knownName(event.fromNode)).text());
}

void timeoutNotice(ChatEvent event) {
    // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
    if (senderKnown(event))
        say("~@C*** @E%s @Chas ran out of time.\n", ShownName(knownName(event.fromNode)).text());
}

void sysopJoinNotice(ChatEvent) { say("~@F*** the @BSysOp @Fhas joined this room.\n"); }

void sysopLeaveNotice(ChatEvent) { say("~@F*** the @BSysOp @Fhas left this room.\n"); }

}  // namespace

const NoticeHandler noticeHandlers[EV_SYSOP_LEAVE - EV_ROSTER + 1] = {
    rosterNotice, droppedNotice, timeoutNotice, sysopJoinNotice, sysopLeaveNotice};

bool handleNotice(ChatEvent event) {
    if (event.code < EV_ROSTER) return false;
    const unsigned kind = unsigned(event.code - EV_ROSTER);
    if (kind >= std::size(noticeHandlers)) return false;
    noticeHandlers[kind](event);
    return true;
}

void scanNodeTable(bool listPresent) {
    // This node's own records first: a file cut short or overwritten gets them back, so that the
    // others find this caller again.
    bool changed = healOwnRecords();
    const uint8_t ownRoom = currentRoom().number;
    const uint16_t self = config().node;
    int present = 0;
    long length = dosLength(files().nodeTable);
    if (length < 0) length = 0;

    for (int n = 1; n <= MAX_NODE && long(n - 1) * NODE_RECORD < length; ++n) {
        NodeRecord record{};
        dosSeek(files().nodeTable, long(n - 1) * NODE_RECORD, SEEK_SET);
        if (readWithRetry(files().nodeTable, &record, sizeof record) < 0) {
            local("Read error #%d...", dosLastError());
        }
        if (record.node != n || n == self) continue;
        record.name[sizeof record.name - 1] = 0;
        char* knownName = knownNodes().namesByNode[n];

        if (record.name[0] != 0 && !nodeAlive(n)) {
            // The caller's door is gone without a word (killed, crashed): this caller sees what a
            // dropped carrier shows, the record is emptied, and below the caller leaves as anyone
            // who leaves. Whoever else scans then finds the emptied record and shows the leave.
            if (knownNodes().initialsByNode[n] != 0 && knownName[0] != 0)
                say("~@9*** @B%s @9dropped carrier.\n", knownName);
            if (clearDeadNode(n)) changed = true;
            record.name[0] = 0;
        }

        if (knownNodes().initialsByNode[n] != 0) {
            if (record.name[0] == 0) {
                say("~@F*** @E%s @Fhas left Gabblenet!.\n", ShownName(knownName).text());
                knownNodes().roomsByNode[n] = 0;
                knownNodes().initialsByNode[n] = 0;
                knownName[0] = 0;
                continue;
            }
            if (std::strncmp(record.name, knownName, NODE_NAME_SIZE) != 0) {
                if (record.room == ownRoom)
                    say("~@C%s is now known as %s.\n", ShownName(knownName).text(),
                        ShownName(record.name).text());
                std::snprintf(knownName, NODE_NAME_SIZE, "%s", record.name);
                knownNodes().initialsByNode[n] = record.initials;
            }
            if (knownNodes().roomsByNode[n] == record.room) {
                if (record.room == ownRoom) {
                    ++present;
                    if (listPresent) say("~@F*** @E%s @Fis here.\n", ShownName(record.name).text());
                }
                continue;
            }
            if (listPresent) {
                // This node has just arrived: a caller who moved into the room before this node
                // heard of the move is present like the others (noting the move silently would
                // leave him unannounced for good, since his own notice then finds nothing new).
                if (record.room == ownRoom) {
                    ++present;
                    say("~@F*** @E%s @Fis here.\n", ShownName(record.name).text());
                }
            } else {
                if (knownNodes().roomsByNode[n] == ownRoom) {
                    say("~@F*** @E%s @Fhas left the room.\n", ShownName(knownName).text());
                    RoomRecord entered = readRoomRecord(record.room);
                    if (entered.name[0] != 0 && entered.name[0] != '/')
                        say("*** and entered the %s room.\n", ShownName(entered.name).text());
                } else if (record.room == ownRoom) {
                    say("~@F*** @E%s @Fhas entered the room.\n", ShownName(record.name).text());
                    ++present;
                }
            }
            knownNodes().roomsByNode[n] = record.room;
            continue;
        }

        if (record.name[0] == 0) continue;
        if (record.room == ownRoom) {
            ++present;
            if (listPresent) {
                say("~@F*** @E%s @Fis here.\n", ShownName(record.name).text());
            } else {
                say("~@F*** @E%s @Fhas entered the room.\n", ShownName(record.name).text());
            }
        }
        std::snprintf(knownName, NODE_NAME_SIZE, "%s", record.name);
        knownNodes().initialsByNode[n] = record.initials;
        knownNodes().roomsByNode[n] = record.room;
    }

    if (present == config().autoLineUsers && !toggles().lineMode() && toggles().autoLine()) {
        say("~@F*** Switching to Line-by-Line mode...\n");
        toggles().setLineMode(true);
    }

    if (changed) {
        // The others read the table again: they find the healed records, or the emptied one.
        exchange::sendEvent(rosterChanged());
    }
}

}  // namespace door::store
