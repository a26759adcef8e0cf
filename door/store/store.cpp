// The shared files, this node's own record and the locked moves into and out of rooms.
#include "door/store/store.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <cstdarg>

#include "common/file_names.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/store/line_ring.h"
#include "door/store/store_internal.h"
#include "platform/dosfile.h"
#include "platform/host.h"

namespace door::store {

namespace {

// This node's own records and the handles of the shared files: written here only.
struct StoreState {
    NodeRecord ownNode{};
    RoomRecord currentRoom{};
    SharedFiles files;
    uint8_t lastPostedSlot = 0;
    // Set by a join that counted this node in currentRoom, cleared by leaveRoom: a node that could
    // not join any room (every room number taken) must not count itself out of one.
    bool roomJoined = false;
    int livenessHandle = -1;  // the open that holds this node's mark
};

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

int openShared(const char* fileName, int mode = SHARED_MODE) {
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, fileName);
    return openOrCreate(path, mode, [](const char* line) { local("%s", line); });
}

void closeShared(int& handle) {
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

StoreState store = initialStore();
KnownNodes nodes;
Hooks hooks;

void yieldBeforeRetry() {
    // A short pause lets the holder finish; the node number spreads the retries of many nodes.
    platformRetryPause(1 + config().node % 3);
}

constexpr long NODE_RECORD = sizeof(NodeRecord);
constexpr long ROOM_RECORD = sizeof(RoomRecord);

long long livenessMark(int n) { return NODE_LIVENESS_BASE + n; }

// The length of the room file's lock that covers every room a number can name, and what lies
// beyond when the file is longer: joins, leaves and recounts exclude each other with it.
uint32_t wholeRoomFileLength() {
    const long length = dosLength(store.files.roomFile);
    const long all = long(MAX_ROOM_NUMBER) * ROOM_RECORD;
    return uint32_t(length > all ? length : all);
}

// Reads node record n: its byte count, or -1 when the read failed.
long readNodeAt(int n, NodeRecord& record) {
    record = NodeRecord{};
    if (dosSeek(store.files.nodeTable, long(n - 1) * NODE_RECORD, SEEK_SET) < 0) return -1;
    return readWithRetry(store.files.nodeTable, &record, sizeof record);
}

bool writeNodeAt(int n, const NodeRecord& record) {
    return writeShared(WritePath::NodeTable, long(n - 1) * NODE_RECORD, &record, sizeof record);
}

// Counts every room's occupants from the named records of running doors, this node counted in
// selfRoom (0: in none), and writes the counts that changed. The caller holds the whole room
// file's lock. Returns the count of selfRoom.
uint16_t recountRooms(uint8_t selfRoom) {
    uint16_t counts[MAX_ROOM_NUMBER + 1] = {};
    if (selfRoom >= 1 && selfRoom <= MAX_ROOM_NUMBER) ++counts[selfRoom];
    const int self = config().node;
    // Each file in one read: a join must not cost hundreds of calls.
    static NodeRecord table[NODE_RECORD_LIMIT];
    long got = -1;
    if (dosSeek(store.files.nodeTable, 0, SEEK_SET) == 0)
        got = readWithRetry(store.files.nodeTable, table, sizeof table);
    // A table that cannot be read tells nothing: no count is changed on it.
    if (got < 0) return selfRoom >= 1 && selfRoom <= MAX_ROOM_NUMBER ? store.currentRoom.occupants : 0;
    for (int n = 1; got > 0 && n <= NODE_RECORD_LIMIT && long(n) * NODE_RECORD <= got; ++n) {
        const NodeRecord& record = table[n - 1];
        if (n == self || record.name[0] == 0 || record.node != n || record.room == 0 ||
            record.room > MAX_ROOM_NUMBER)
            continue;
        if (nodeAlive(n)) ++counts[record.room];
    }
    static RoomRecord rooms[MAX_ROOM_NUMBER];
    got = -1;
    if (dosSeek(store.files.roomFile, 0, SEEK_SET) == 0)
        got = readWithRetry(store.files.roomFile, rooms, sizeof rooms);
    for (int r = 1; got > 0 && r <= MAX_ROOM_NUMBER && long(r) * ROOM_RECORD <= got; ++r) {
        RoomRecord& room = rooms[r - 1];
        if (room.occupants != counts[r]) {
            room.occupants = counts[r];
            writeRoomAt(uint8_t(r), room);
        }
    }
    return selfRoom >= 1 && selfRoom <= MAX_ROOM_NUMBER ? counts[selfRoom] : 0;
}

// The recount under the whole room file's lock; false when the lock cannot be had.
bool recountLocked(uint8_t selfRoom) {
    RoomLock lock(0, wholeRoomFileLength(), LockReport::Conflict);
    if (!lock.held()) return false;
    const uint16_t own = recountRooms(selfRoom);
    if (selfRoom != 0 && selfRoom == store.currentRoom.number) store.currentRoom.occupants = own;
    return true;
}

}  // namespace

void installHooks(const Hooks& installed) { hooks = installed; }

namespace {

// Formats a report and hands it on (nothing when the hook is not installed).
void report(bool toLog, const char* format, va_list args) {
    if (hooks.report == nullptr) return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    hooks.report(text, toLog);
}

}  // namespace

void local(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(false, format, args);
    va_end(args);
}

bool readRemoteList(RemoteList& list) {
    list = RemoteList{};
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, REMOTE_LIST_FILE);
    const DosHandle file(dosOpen(path, DOS_READ | DOS_BINARY | DOS_DENY_NONE));
    if (!file.open()) return false;
    // Far more than the list's bound of callers needs; a longer file is read this far.
    constexpr size_t LIMIT = 256 * 1024;
    std::string text;
    char buffer[4096];
    for (long n; text.size() < LIMIT && (n = dosRead(file.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return parseRemoteList(text, list);
}

void writeFailed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(true, format, args);
    va_end(args);
}

NodeRecord& ownRecord() { return store.ownNode; }
RoomRecord& roomRecord() { return store.currentRoom; }
KnownNodes& knownNodes() { return nodes; }
SharedFiles& sharedFiles() { return store.files; }
bool roomJoined() { return store.roomJoined; }
void setLastPostedSlot(uint8_t slot) { store.lastPostedSlot = slot; }

const KnownNodes& known() { return nodes; }

const char* knownName(unsigned node) {
    node &= 0x7F;
    return node < NODE_SLOTS ? nodes.namesByNode[node] : "";
}

void forgetKnownNodes(bool initialsToo) {
    for (int n = 0; n < NODE_SLOTS; ++n) {
        nodes.namesByNode[n][0] = '\0';
        nodes.roomsByNode[n] = 0;
        nodes.tookOverKnown[n] = false;
        if (initialsToo) nodes.initialsByNode[n] = 0;
    }
}

void knowSelf() {
    const uint16_t self = config().node;
    if (self >= NODE_SLOTS) return;
    std::snprintf(nodes.namesByNode[self], NODE_NAME_SIZE, "%s", store.ownNode.name);
    nodes.initialsByNode[self] = store.ownNode.initials;
}

const SharedFiles& files() { return store.files; }
const NodeRecord& ownNode() { return store.ownNode; }
const RoomRecord& currentRoom() { return store.currentRoom; }
uint8_t lastPostedSlot() { return store.lastPostedSlot; }

void resetStore() {
    releaseOwnNode();
    store = initialStore();
    nodes = KnownNodes{};
    resetMissedLines();
}

uint16_t initialsOf(const char* name) {
    const uint8_t first = uint8_t(name[0]);
    const char* space = strchr(name, ' ');
    const uint8_t second = space != nullptr ? uint8_t(space[1]) : uint8_t(' ');
    return uint16_t(first << 8 | second);
}

void setOwnNameOnly(const char* name) {
    // Zeroed: the whole field goes to the node table, the bytes after the name included.
    char copy[sizeof store.ownNode.name] = {};  // name may be the record's own field
    std::snprintf(copy, sizeof copy, "%s", name);
    std::memcpy(store.ownNode.name, copy, sizeof copy);
}

void setOwnName(const char* name) {
    setOwnNameOnly(name);
    store.ownNode.initials = initialsOf(store.ownNode.name);
}

// The whole field: the record on file keeps no trace of the caller who left.
void clearOwnName() { std::memset(store.ownNode.name, 0, sizeof store.ownNode.name); }

void setOwnNode(uint8_t node) { store.ownNode.node = node; }

bool toggleWhisperRefusal() {
    store.ownNode.flags ^= NODE_NO_WHISPERS;
    return (store.ownNode.flags & NODE_NO_WHISPERS) != 0;
}

void setStartRoomName(const char* name) { setRoomName(store.currentRoom, name); }

RoomLock::RoomLock(uint32_t offset, uint32_t length, LockReport report)
    : offset_(offset), length_(length), held_(lockRoomRange(offset, length, report)) {}

RoomLock::~RoomLock() {
    if (held_) dosUnlock(store.files.roomFile, offset_, length_);
}

RoomLock lockRoomRecord(uint8_t number, LockReport report) {
    constexpr uint32_t RECORD = sizeof(RoomRecord);
    return RoomLock(number > 0 ? uint32_t(number - 1) * RECORD : 0, RECORD, report);
}

bool readRoomAt(uint8_t number, RoomRecord& room) {
    constexpr long RECORD = sizeof(RoomRecord);
    if (number == 0) return false;
    dosSeek(store.files.roomFile, long(number - 1) * RECORD, SEEK_SET);
    return readWithRetry(store.files.roomFile, &room, sizeof room) == RECORD;
}

bool writeRoomAt(uint8_t number, const RoomRecord& room) {
    if (number == 0) return false;
    return writeShared(WritePath::RoomFile, long(number - 1) * long(sizeof room), &room, sizeof room);
}

bool updateRoomRecord(uint8_t number, LockReport report, void (*change)(RoomRecord& room, void* data),
                      void* data) {
    if (number == 0) return false;
    const RoomLock lock = lockRoomRecord(number, report);
    RoomRecord record{};
    if (!readRoomAt(number, record)) return false;
    change(record, data);
    return writeRoomAt(number, record);
}

bool setRoomOwner(uint8_t owner) {
    return updateRoomRecord(
        store.currentRoom.number, LockReport::Locking,
        [](RoomRecord& room, void* data) { room.owner = *static_cast<uint8_t*>(data); }, &owner);
}

bool lockRoomRange(uint32_t offset, uint32_t length, LockReport report) {
    for (;;) {
        int error = dosLock(store.files.roomFile, offset, length);
        if (error == 0) return true;
        // Only another node's lock is worth waiting for; a file that is not open never gets better.
        if (error != DOS_ERR_ACCESS_DENIED && error != DOS_ERR_SHARING && error != DOS_ERR_LOCK) return false;
        if (report == LockReport::Conflict) local("*** Locking Conflict, %x", unsigned(error));
        if (report == LockReport::Locking) local("*** locking");
        yieldBeforeRetry();
    }
}

NodeClaim claimOwnNode() {
    const int self = config().node;
    if (store.livenessHandle != -1) return NodeClaim::Claimed;
    if (self < 1 || self > NODE_RECORD_LIMIT) return NodeClaim::Failed;
    // Only a table that exists can have a running door on it; it is not made here. The mark has an
    // open of its own, so that closing the shared files (around a sysop's shell) keeps it.
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, NODE_TABLE_FILE);
    if (!dosExists(path)) return NodeClaim::Failed;
    const int handle = dosOpen(path, SHARED_MODE);
    if (handle == -1) return NodeClaim::Failed;
    // A door clearing a dead caller of this node holds the mark for a moment: wait that out. A
    // running door holds it for good.
    int error = DOS_ERR_GENERAL;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0) platformRetryPause(20);
        error = dosHoldMark(handle, livenessMark(self));
        if (error == 0) {
            store.livenessHandle = handle;
            return NodeClaim::Claimed;
        }
        if (error != DOS_ERR_ACCESS_DENIED) break;
    }
    dosClose(handle);
    return error == DOS_ERR_ACCESS_DENIED ? NodeClaim::InUse : NodeClaim::Failed;
}

void releaseOwnNode() { closeShared(store.livenessHandle); }

bool nodeAlive(int n) {
    if (n == int(config().node)) return true;
    if (n < 1 || n > NODE_RECORD_LIMIT) return false;
    return dosMarkHeld(store.files.nodeTable, livenessMark(n)) != 0;
}

bool clearDeadNode(int n) {
    if (n < 1 || n > NODE_RECORD_LIMIT || n == int(config().node)) return false;
    // Holding the mark proves no door of n runs, and keeps a new one from starting meanwhile.
    if (dosHoldMark(store.files.nodeTable, livenessMark(n)) != 0) return false;
    NodeRecord record{};
    bool cleared = false;
    if (readNodeAt(n, record) == NODE_RECORD && record.node == n && record.name[0] != 0) {
        std::memset(record.name, 0, sizeof record.name);
        record.flags |= NODE_DOOR_DIED;
        cleared = writeNodeAt(n, record);
    }
    dosReleaseMark(store.files.nodeTable, livenessMark(n));
    if (cleared) recountLocked(store.roomJoined ? store.currentRoom.number : 0);
    return cleared;
}

bool clearStaleOwnRecord() {
    const int self = config().node;
    if (store.livenessHandle == -1 || store.files.nodeTable == -1) return false;
    NodeRecord record{};
    if (readNodeAt(self, record) != NODE_RECORD || record.node != self || record.name[0] == 0) return false;
    std::memset(record.name, 0, sizeof record.name);
    // Marked as a dead door's: the others who knew that caller tell that he dropped carrier, also
    // when they read this node's record only once this door's caller is in it.
    record.flags |= NODE_DOOR_DIED;
    if (!writeNodeAt(self, record)) return false;
    store.ownNode.flags |= NODE_TOOK_OVER;
    recountLocked(0);
    return true;
}

bool healOwnRecords() {
    if (!store.roomJoined || store.ownNode.name[0] == 0 || store.currentRoom.number == 0) return false;
    const int self = config().node;
    const uint8_t number = store.currentRoom.number;
    // A read that fails (another node holds a lock) tells nothing; only a short or different record
    // is worth the lock.
    // The flags byte is left out: /IGNORE changes only this node's copy until the record is next
    // written.
    auto nodeWrong = [&] {
        NodeRecord onFile{};
        const long got = readNodeAt(self, onFile);
        if (got < 0) return false;
        if (got != NODE_RECORD) return true;
        return std::memcmp(onFile.name, store.ownNode.name, sizeof onFile.name) != 0 ||
               onFile.initials != store.ownNode.initials || onFile.node != store.ownNode.node ||
               onFile.room != store.ownNode.room;
    };
    // The room's slot is short or free while this node is in it: its record is written back. A
    // slot that another room has taken is left to that room.
    auto roomMissing = [&] {
        RoomRecord room{};
        if (dosSeek(store.files.roomFile, long(number - 1) * ROOM_RECORD, SEEK_SET) < 0) return false;
        const long got = readWithRetry(store.files.roomFile, &room, sizeof room);
        if (got < 0) return false;
        if (got != ROOM_RECORD) return true;
        return !sameName(room, store.currentRoom.name) && room.occupants == 0;
    };
    if (!nodeWrong() && !roomMissing()) return false;
    RoomLock lock(0, wholeRoomFileLength(), LockReport::Conflict);
    if (!lock.held()) return false;
    bool healed = false;
    if (nodeWrong()) healed = writeNodeAt(self, store.ownNode) || healed;
    if (roomMissing()) {
        writeRoomAt(number, store.currentRoom);
        healed = true;
    }
    if (healed) store.currentRoom.occupants = recountRooms(number);
    return healed;
}

uint8_t roomOwnerNow() {
    RoomRecord room{};
    if (readRoomAt(store.currentRoom.number, room) && sameName(room, store.currentRoom.name))
        store.currentRoom.owner = room.owner;
    return store.currentRoom.owner;
}

bool openSharedFiles() {
    if (toggles().debug()) local("Opening Gabblenet! Files...");
    store.files.nodeTable = openShared(NODE_TABLE_FILE);
    store.files.roomFile = openShared(ROOM_FILE);
    // Nobody locks a region of the line file (the room record's lock guards its slots): its
    // transfers skip the test against others' locks.
    store.files.lineFile = openShared(LINE_FILE, SHARED_MODE | DOS_NO_LOCK_TEST);
    store.files.aliasFile = openShared(ALIAS_FILE);
    return store.files.nodeTable != -1 && store.files.roomFile != -1 && store.files.lineFile != -1 &&
           store.files.aliasFile != -1;
}

void closeSharedFiles() {
    if (toggles().debug()) local("Closing Gabblenet! Files...");
    closeShared(store.files.aliasFile);
    closeShared(store.files.lineFile);
    closeShared(store.files.nodeTable);
    closeShared(store.files.roomFile);
}

bool writeShared(WritePath path, long offset, const void* data, size_t count) {
    int handle = -1;
    const char* name = "";
    switch (path) {
    case WritePath::NodeTable:
        handle = store.files.nodeTable;
        name = NODE_TABLE_FILE;
        break;
    case WritePath::RoomFile:
        handle = store.files.roomFile;
        name = ROOM_FILE;
        break;
    case WritePath::LineFile:
        handle = store.files.lineFile;
        name = LINE_FILE;
        break;
    case WritePath::AliasFile:
        handle = store.files.aliasFile;
        name = ALIAS_FILE;
        break;
    default:
        return false;
    }
    const bool written = dosSeek(handle, offset, SEEK_SET) >= 0 && dosWriteAll(handle, data, count);
    if (failureToReport(path, written)) writeFailed("Unable to write %s (%d)...", name, dosLastError());
    return written;
}

int writeNodeRecord() {
    if (toggles().debug()) local("Updating user info...");
    const bool written = writeShared(WritePath::NodeTable, long(config().node - 1) * long(sizeof(NodeRecord)),
                                     &store.ownNode, sizeof(NodeRecord));
    return written ? int(sizeof(NodeRecord)) : -1;
}

bool joinRoomIfFree(const char* name) { return tryJoinRoom(name) == JoinResult::Joined; }

JoinResult tryJoinRoom(const char* name) {
    const RoomRecord before = store.currentRoom;
    setRoomName(store.currentRoom, name);
    const char* wanted = store.currentRoom.name;

    // The whole file, with every slot a room number can name, is locked so that two nodes never
    // pick the same slot or create one room twice, and so that the counts written at the end are
    // those of the node records as they stand.
    bool joined = true;
    bool written = true;
    RoomLock lock(0, wholeRoomFileLength(), LockReport::Conflict);
    // Counted first, so that slots whose callers are gone are free for this join; the record
    // joined then counts this node in. (A door leaves its room before it joins another; one that
    // did not is still counted where it was.)
    if (lock.held()) recountRooms(store.roomJoined ? before.number : 0);
    // A record added past the end may have a number that callers' records still name (the file
    // was cut short): it is counted again once written.
    bool appended = false;
    const long lengthBefore = dosLength(store.files.roomFile);
    if (lengthBefore <= 0) {
        appended = true;
        store.currentRoom.number = 1;
        store.currentRoom.occupants = 1;
        written = writeShared(WritePath::RoomFile, 0, &store.currentRoom, sizeof(RoomRecord));
    } else {
        RoomRecord record{};
        long position = 0;
        bool found = false;
        dosSeek(store.files.roomFile, 0, SEEK_SET);
        while (readWithRetry(store.files.roomFile, &record, sizeof record) == ROOM_RECORD) {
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
                written = writeShared(WritePath::RoomFile, position * ROOM_RECORD, &record, sizeof record);
                store.currentRoom = record;
            }
        } else {
            long slot = 0;
            dosSeek(store.files.roomFile, 0, SEEK_SET);
            while (readWithRetry(store.files.roomFile, &record, sizeof record) == ROOM_RECORD &&
                   record.occupants != 0)
                ++slot;
            if (slot + 1 > MAX_ROOM_NUMBER) {
                joined = false;
            } else {
                RoomRecord created = store.currentRoom;
                created.number = uint8_t(slot + 1);
                created.occupants = 1;
                if (std::strcmp(created.name, "PUBLIC") != 0) created.owner = uint8_t(config().node);
                appended = (slot + 1) * ROOM_RECORD > lengthBefore;
                written = writeShared(WritePath::RoomFile, slot * ROOM_RECORD, &created, sizeof created);
                store.currentRoom = created;
            }
        }
    }
    if (!joined || !written) {
        // A join the room file does not hold is no join: currentRoom stays what it was.
        store.currentRoom = before;
        return written ? JoinResult::Nowhere : JoinResult::NotWritten;
    }
    store.roomJoined = true;
    store.ownNode.room = store.currentRoom.number;
    if (config().node < NODE_SLOTS) nodes.roomsByNode[config().node] = store.currentRoom.number;
    // Written before the lock goes, so that no other node's count misses this node or counts it in
    // the room it left.
    if (lock.held()) {
        writeNodeAt(config().node, store.ownNode);
        if (appended) store.currentRoom.occupants = recountRooms(store.currentRoom.number);
    }
    return JoinResult::Joined;
}

JoinResult joinRoom(const char* name) {
    const JoinResult wanted = tryJoinRoom(name);
    if (wanted != JoinResult::Nowhere) return wanted;
    if (std::strcmp(name, "PUBLIC") == 0) return JoinResult::Nowhere;
    const JoinResult fallBack = tryJoinRoom("PUBLIC");
    return fallBack == JoinResult::Joined ? JoinResult::InPublic : fallBack;
}

void leaveRoom() {
    if (!store.roomJoined || store.currentRoom.number == 0) return;
    store.roomJoined = false;
    recountLocked(0);
}

RoomRecord readRoomRecord(uint8_t number) {
    RoomRecord room{};
    if (number == 0) return room;
    if (dosSeek(store.files.roomFile, long(number - 1) * long(sizeof room), SEEK_SET) < 0) return room;
    if (dosRead(store.files.roomFile, &room, sizeof room) != long(sizeof room)) room = RoomRecord{};
    room.name[sizeof room.name - 1] = 0;
    return room;
}

int readNodeSlot(int n, NodeRecord& record) {
    record = NodeRecord{};
    if (dosSeek(store.files.nodeTable, long(n - 1) * long(sizeof record), SEEK_SET) < 0) return -1;
    long got = dosRead(store.files.nodeTable, &record, sizeof record);
    if (got <= 0) return -1;
    if (got != long(sizeof record) || record.name[0] == 0 || record.node != n) return 0;
    record.name[sizeof record.name - 1] = 0;
    // A caller whose door is gone is listed as nobody, before any scan has emptied his record.
    return nodeAlive(n) ? 1 : 0;
}

}  // namespace door::store
