// The node-table scan that finds arrivals, departures and renames.
#include "door/store/roster.h"

#include <cstdio>
#include <cstring>

#include "door/base/config.h"
#include "door/exchange/service.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/dosfile.h"

namespace door::store {

namespace {

constexpr long NODE_RECORD = sizeof(NodeRecord);

void add(RosterScan& scan, RosterChange::Kind kind, const char* name, const char* other = "") {
    RosterChange change{kind};
    std::snprintf(change.name, sizeof change.name, "%.*s", NODE_NAME_SIZE, name);
    std::snprintf(change.other, sizeof change.other, "%s", other);
    scan.changes.push_back(change);
}

// Forgets node n's caller: whoever is on n next arrives as new.
void forget(int n) {
    knownNodes().roomsByNode[n] = 0;
    knownNodes().initialsByNode[n] = 0;
    knownNodes().namesByNode[n][0] = 0;
    knownNodes().tookOverKnown[n] = false;
}

// The named record of n says its door took the node over, and this node learned n's caller before.
bool tookOverUnseen(int n, const NodeRecord& record) {
    return (record.flags & NODE_TOOK_OVER) != 0 && !knownNodes().tookOverKnown[n];
}

}  // namespace

RosterScan scanRoster(bool listPresent) {
    using Kind = RosterChange::Kind;
    RosterScan scan;
    // This node's own records first: a file cut short or overwritten gets them back, so that the
    // others find this caller again.
    bool changed = healOwnRecords();
    const uint8_t ownRoom = currentRoom().number;
    const uint16_t self = config().node;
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
            // The caller's door is gone without a word (killed, crashed): this caller hears what a
            // dropped carrier tells, once, and the record is emptied, marked as a dead door's, so
            // that whoever else knew the caller and scans it tells the same.
            if (clearDeadNode(n)) changed = true;
            record.name[0] = 0;
            record.flags |= NODE_DOOR_DIED;
        }

        // A caller known here whose door died, and a new door took the node over before this
        // node heard of it: the drop first, then the new caller arrives below as anyone arrives.
        if (knownNodes().initialsByNode[n] != 0 && record.name[0] != 0 && tookOverUnseen(n, record)) {
            add(scan, Kind::Dropped, knownName);
            forget(n);
        }

        if (knownNodes().initialsByNode[n] != 0) {
            if (record.name[0] == 0) {
                add(scan, (record.flags & NODE_DOOR_DIED) ? Kind::Dropped : Kind::Left, knownName);
                forget(n);
                continue;
            }
            if (std::strncmp(record.name, knownName, NODE_NAME_SIZE) != 0) {
                if (record.room == ownRoom) add(scan, Kind::Renamed, knownName, record.name);
                std::snprintf(knownName, NODE_NAME_SIZE, "%s", record.name);
                knownNodes().initialsByNode[n] = record.initials;
            }
            if (knownNodes().roomsByNode[n] == record.room) {
                if (record.room == ownRoom) {
                    ++scan.present;
                    if (listPresent) add(scan, Kind::Here, record.name);
                }
                continue;
            }
            if (listPresent) {
                // This node has just arrived: a caller who moved into the room before this node
                // heard of the move is present like the others (noting the move silently would
                // leave him unannounced for good, since his own notice then finds nothing new).
                if (record.room == ownRoom) {
                    ++scan.present;
                    add(scan, Kind::Here, record.name);
                }
            } else {
                if (knownNodes().roomsByNode[n] == ownRoom) {
                    RoomRecord entered = readRoomRecord(record.room);
                    const bool named = entered.name[0] != 0 && entered.name[0] != '/';
                    add(scan, Kind::LeftRoom, knownName, named ? entered.name : "");
                } else if (record.room == ownRoom) {
                    add(scan, Kind::Entered, record.name);
                    ++scan.present;
                }
            }
            knownNodes().roomsByNode[n] = record.room;
            continue;
        }

        if (record.name[0] == 0) continue;
        if (record.room == ownRoom) {
            ++scan.present;
            add(scan, listPresent ? Kind::Here : Kind::Entered, record.name);
        }
        std::snprintf(knownName, NODE_NAME_SIZE, "%s", record.name);
        knownNodes().initialsByNode[n] = record.initials;
        knownNodes().roomsByNode[n] = record.room;
        knownNodes().tookOverKnown[n] = (record.flags & NODE_TOOK_OVER) != 0;
    }

    if (changed) {
        // The others read the table again: they find the healed records, or the emptied one.
        exchange::sendEvent(rosterChanged());
    }
    return scan;
}

RosterScan nodeGone(int n, bool& stillThere) {
    RosterScan scan;
    stillThere = false;
    if (n < 1 || n > MAX_NODE || n == int(config().node) || files().nodeTable < 0) return scan;
    NodeRecord record{};
    bool named = false;
    if (dosSeek(files().nodeTable, long(n - 1) * NODE_RECORD, SEEK_SET) >= 0 &&
        readWithRetry(files().nodeTable, &record, sizeof record) == NODE_RECORD && record.node == n) {
        record.name[sizeof record.name - 1] = 0;
        named = record.name[0] != 0;
    }
    const bool alive = nodeAlive(n);
    // Holding n's mark proves its door is gone: only one door empties the record.
    const bool cleared = named && !alive && clearDeadNode(n);
    char* knownName = knownNodes().namesByNode[n];
    if (knownNodes().initialsByNode[n] != 0 && knownName[0] != 0) {
        // The same door still runs, its caller as he was, when only its connection was cut: it
        // registers again. Otherwise a new door has the node, or none.
        stillThere = named && alive && !tookOverUnseen(n, record) &&
                     std::strncmp(record.name, knownName, NODE_NAME_SIZE) == 0;
        if (!stillThere) {
            add(scan, RosterChange::Kind::Dropped, knownName);
            forget(n);
        }
    }
    // The others read the table again: they find the emptied record.
    if (cleared) exchange::sendEvent(rosterChanged());
    return scan;
}

}  // namespace door::store
