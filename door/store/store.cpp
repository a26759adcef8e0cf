// The shared files, this node's own record and the locked moves into and out of rooms.
#include "door/store/store.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "door/session/state.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

namespace {

StoreState initialStore() {
    StoreState s;
    s.ownNode.initials = uint16_t('*') << 8 | uint16_t('*');
    s.ownNode.node = 1;
    s.ownNode.room = 1;
    std::snprintf(s.currentRoom.name, sizeof s.currentRoom.name, "%s", "PUBLIC");
    s.currentRoom.number = 1;
    return s;
}

constexpr int SHARED_MODE = DOS_READWRITE | DOS_BINARY | DOS_DENY_NONE;

int openShared(const char* fileName) {
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", session.nodePath, fileName);
    return openOrCreate(path, SHARED_MODE);
}

void closeHandle(int& handle) {
    if (handle != -1) {
        dosClose(handle);
        handle = -1;
    }
}

// Copies a room name into a record's field, cut to what the field holds with its NUL.
void setRoomName(RoomRecord& room, const char* name) {
    char copy[sizeof room.name] = {};  // name may be room.name itself
    std::snprintf(copy, sizeof copy, "%s", name);
    std::memset(room.name, 0, sizeof room.name);
    std::memcpy(room.name, copy, sizeof copy);
}

bool sameName(const RoomRecord& room, const char* name) {
    return std::strncmp(room.name, name, sizeof room.name) == 0;
}

}  // namespace

StoreState store = initialStore();

void resetStore() { store = initialStore(); }

void yieldBeforeRetry() {
    // A short pause lets the holder finish; the node number spreads the retries of many nodes.
    timespec pause{0, long(1000000 + (session.node % 8) * 250000)};
    nanosleep(&pause, nullptr);
}

bool lockRoomRange(uint32_t offset, uint32_t length, LockReport report) {
    for (;;) {
        int error = dosLock(store.roomFile, offset, length);
        if (error == 0) return true;
        // Only another node's lock is worth waiting for; a file that is not open never gets better.
        if (error != DOS_ERR_ACCESS_DENIED && error != DOS_ERR_SHARING && error != DOS_ERR_LOCK) return false;
        if (report == LockReport::Conflict) printLocal("*** Locking Conflict, %x", unsigned(error));
        if (report == LockReport::Locking) printLocal("*** locking");
        yieldBeforeRetry();
    }
}

bool openSharedFiles() {
    if (session.debugMode) printLocal("Opening Gabblenet! Files...");
    store.nodeTable = openShared("GBNT!USR.GBD");
    store.roomFile = openShared("GBNT!CNF.GBD");
    store.lineFile = openShared("GBNT!LIN.GBD");
    store.aliasFile = openShared("GBNT!ALS.GBD");
    return store.nodeTable != -1 && store.roomFile != -1 && store.lineFile != -1 && store.aliasFile != -1;
}

void closeSharedFiles() {
    if (session.debugMode) printLocal("Closing Gabblenet! Files...");
    closeHandle(store.aliasFile);
    closeHandle(store.lineFile);
    closeHandle(store.nodeTable);
    closeHandle(store.roomFile);
}

int writeNodeRecord() {
    if (session.debugMode) printLocal("Updating user info...");
    dosSeek(store.nodeTable, long(session.node - 1) * long(sizeof(NodeRecord)), SEEK_SET);
    return int(dosWrite(store.nodeTable, &store.ownNode, sizeof(NodeRecord)));
}

bool joinRoomIfFree(const char* name) {
    constexpr long RECORD = sizeof(RoomRecord);
    const RoomRecord before = store.currentRoom;
    setRoomName(store.currentRoom, name);
    const char* wanted = store.currentRoom.name;

    // The whole file is locked so that two nodes never pick the same slot or create one room twice.
    // An empty file still gets a lock of one record's length: two first joins would otherwise both
    // write record 1 and one arrival would never be counted.
    long length = dosLength(store.roomFile);
    if (length < 0) length = 0;
    const uint32_t lockLength = length > 0 ? uint32_t(length) : uint32_t(RECORD);
    lockRoomRange(0, lockLength, LockReport::Conflict);

    bool joined = true;
    if (dosLength(store.roomFile) <= 0) {
        store.currentRoom.number = 1;
        store.currentRoom.occupants = 1;
        dosSeek(store.roomFile, 0, SEEK_SET);
        dosWrite(store.roomFile, &store.currentRoom, sizeof(RoomRecord));
    } else {
        RoomRecord record{};
        long position = 0;
        bool found = false;
        dosSeek(store.roomFile, 0, SEEK_SET);
        while (readWithRetry(store.roomFile, &record, sizeof record) == RECORD) {
            record.name[sizeof record.name - 1] = 0;
            if (sameName(record, wanted)) {
                found = true;
                break;
            }
            ++position;
        }
        if (found) {
            // The record is rewritten where it was read, so a number field that does not match its
            // position can never make it overwrite another room.
            if (position + 1 > MAX_ROOM_NUMBER) {
                joined = false;
            } else {
                record.number = uint8_t(position + 1);
                ++record.occupants;
                dosSeek(store.roomFile, position * RECORD, SEEK_SET);
                dosWrite(store.roomFile, &record, sizeof record);
                store.currentRoom = record;
            }
        } else {
            long slot = 0;
            dosSeek(store.roomFile, 0, SEEK_SET);
            while (readWithRetry(store.roomFile, &record, sizeof record) == RECORD && record.occupants != 0)
                ++slot;
            if (slot + 1 > MAX_ROOM_NUMBER) {
                joined = false;
            } else {
                RoomRecord created = store.currentRoom;
                created.number = uint8_t(slot + 1);
                created.occupants = 1;
                if (std::strcmp(created.name, "PUBLIC") != 0) created.owner = uint8_t(session.node);
                dosSeek(store.roomFile, slot * RECORD, SEEK_SET);
                dosWrite(store.roomFile, &created, sizeof created);
                store.currentRoom = created;
            }
        }
    }
    dosUnlock(store.roomFile, 0, lockLength);
    if (!joined) {
        store.currentRoom = before;
    } else {
        store.roomJoined = true;
    }
    return joined;
}

bool joinRoom(const char* name) {
    if (joinRoomIfFree(name)) return true;
    printLocal("*** No room slot left for %.39s", name);
    printCoded("~@C*** There is no room left for @E%.39s@C, please try again later.\n", name);
    if (std::strcmp(name, "PUBLIC") != 0 && joinRoomIfFree("PUBLIC")) {
        printCoded("~@F*** You are in the @BPUBLIC @Froom.\n");
    }
    return false;
}

void leaveRoom() {
    constexpr long RECORD = sizeof(RoomRecord);
    if (!store.roomJoined || store.currentRoom.number == 0) return;
    store.roomJoined = false;
    const long position = long(store.currentRoom.number - 1) * RECORD;
    lockRoomRange(uint32_t(position), uint32_t(RECORD), LockReport::Conflict);
    RoomRecord record{};
    dosSeek(store.roomFile, position, SEEK_SET);
    if (readWithRetry(store.roomFile, &record, sizeof record) == RECORD) {
        // A count that is already 0 stays 0: below it would wrap and keep the slot busy for ever.
        if (record.occupants > 0) --record.occupants;
        dosSeek(store.roomFile, position, SEEK_SET);
        dosWrite(store.roomFile, &record, sizeof record);
    }
    dosUnlock(store.roomFile, uint32_t(position), uint32_t(RECORD));
}

RoomRecord readRoomRecord(uint8_t number) {
    RoomRecord room{};
    if (number == 0) return room;
    if (dosSeek(store.roomFile, long(number - 1) * long(sizeof room), SEEK_SET) < 0) return room;
    if (dosRead(store.roomFile, &room, sizeof room) != long(sizeof room)) room = RoomRecord{};
    room.name[sizeof room.name - 1] = 0;
    return room;
}

int readNodeSlot(int n, NodeRecord& record) {
    record = NodeRecord{};
    if (dosSeek(store.nodeTable, long(n - 1) * long(sizeof record), SEEK_SET) < 0) return -1;
    long got = dosRead(store.nodeTable, &record, sizeof record);
    if (got <= 0) return -1;
    if (got != long(sizeof record) || record.name[0] == 0 || record.node != n) return 0;
    record.name[sizeof record.name - 1] = 0;
    return 1;
}
