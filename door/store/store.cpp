// The shared files, this node's own record and the locked moves into and out of rooms.
#include "door/store/store.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <cstdarg>

#include "door/base/config.h"
#include "door/base/toggles.h"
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

int openShared(const char* fileName) {
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, fileName);
    return openOrCreate(path, SHARED_MODE, [](const char* line) { local("%s", line); });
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

}  // namespace

void installHooks(const Hooks& installed) { hooks = installed; }

void say(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (hooks.say) hooks.say(text);
}

void local(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (hooks.local) hooks.local(text);
}

void showText(const char* text, uint8_t source) {
    if (hooks.showText) hooks.showText(text, source);
}

void send(ChatEvent event) {
    if (hooks.send) hooks.send(event);
}

void writeFailed(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (hooks.writeFailed) hooks.writeFailed(text);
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
    store = initialStore();
    nodes = KnownNodes{};
}

uint16_t initialsOf(const char* name) {
    const uint8_t first = uint8_t(name[0]);
    const char* space = strchr(name, ' ');
    const uint8_t second = space != nullptr ? uint8_t(space[1]) : uint8_t(' ');
    return uint16_t(first << 8 | second);
}

void setOwnNameOnly(const char* name) {
    char copy[sizeof store.ownNode.name];  // name may be the record's own field
    std::snprintf(copy, sizeof copy, "%s", name);
    std::memcpy(store.ownNode.name, copy, sizeof copy);
}

void setOwnName(const char* name) {
    setOwnNameOnly(name);
    store.ownNode.initials = initialsOf(store.ownNode.name);
}

void clearOwnName() { store.ownNode.name[0] = '\0'; }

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

bool openSharedFiles() {
    if (toggles().debug()) local("Opening Gabblenet! Files...");
    store.files.nodeTable = openShared("GBNT!USR.GBD");
    store.files.roomFile = openShared("GBNT!CNF.GBD");
    store.files.lineFile = openShared("GBNT!LIN.GBD");
    store.files.aliasFile = openShared("GBNT!ALS.GBD");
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
        name = "GBNT!USR.GBD";
        break;
    case WritePath::RoomFile:
        handle = store.files.roomFile;
        name = "GBNT!CNF.GBD";
        break;
    case WritePath::LineFile:
        handle = store.files.lineFile;
        name = "GBNT!LIN.GBD";
        break;
    case WritePath::AliasFile:
        handle = store.files.aliasFile;
        name = "GBNT!ALS.GBD";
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
    constexpr long RECORD = sizeof(RoomRecord);
    const RoomRecord before = store.currentRoom;
    setRoomName(store.currentRoom, name);
    const char* wanted = store.currentRoom.name;

    // The whole file is locked so that two nodes never pick the same slot or create one room twice.
    // An empty file still gets a lock of one record's length: two first joins would otherwise both
    // write record 1 and one arrival would never be counted.
    long length = dosLength(store.files.roomFile);
    if (length < 0) length = 0;
    const uint32_t lockLength = length > 0 ? uint32_t(length) : uint32_t(RECORD);
    bool joined = true;
    bool written = true;
    {
        RoomLock lock(0, lockLength, LockReport::Conflict);
        if (dosLength(store.files.roomFile) <= 0) {
            store.currentRoom.number = 1;
            store.currentRoom.occupants = 1;
            written = writeShared(WritePath::RoomFile, 0, &store.currentRoom, sizeof(RoomRecord));
        } else {
            RoomRecord record{};
            long position = 0;
            bool found = false;
            dosSeek(store.files.roomFile, 0, SEEK_SET);
            while (readWithRetry(store.files.roomFile, &record, sizeof record) == RECORD) {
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
                    written = writeShared(WritePath::RoomFile, position * RECORD, &record, sizeof record);
                    store.currentRoom = record;
                }
            } else {
                long slot = 0;
                dosSeek(store.files.roomFile, 0, SEEK_SET);
                while (readWithRetry(store.files.roomFile, &record, sizeof record) == RECORD &&
                       record.occupants != 0)
                    ++slot;
                if (slot + 1 > MAX_ROOM_NUMBER) {
                    joined = false;
                } else {
                    RoomRecord created = store.currentRoom;
                    created.number = uint8_t(slot + 1);
                    created.occupants = 1;
                    if (std::strcmp(created.name, "PUBLIC") != 0) created.owner = uint8_t(config().node);
                    written = writeShared(WritePath::RoomFile, slot * RECORD, &created, sizeof created);
                    store.currentRoom = created;
                }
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
    updateRoomRecord(
        store.currentRoom.number, LockReport::Conflict,
        [](RoomRecord& record, void*) {
            // A count that is already 0 stays 0: below it would wrap and keep the slot busy for ever.
            if (record.occupants > 0) --record.occupants;
        },
        nullptr);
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
    return 1;
}

}  // namespace door::store
