// The shared files of all nodes, this node's own record, what this node knows of the others and
// the locked moves into and out of rooms: data, files and locks only. It shows nothing: what the
// caller is told is built above it; its reports to the sysop go through the hooks below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/event.h"
#include "common/remote_list.h"
#include "common/remote_text.h"
#include "common/shared_records.h"
#include "door/base/write_failures.h"

namespace door::store {

// What the store needs from the layers above it, installed once at start-up.
struct Hooks {
    // A report for the sysop: a line on the local screen, and with `toLog` (a shared file that
    // could not be written) in the activity log too. A hook, not a result: the reports come from
    // the middle of the store's work (a locking conflict at each retry of a lock, a read error
    // in the middle of a scan, a write that failed inside a join), where a result would come too
    // late or be lost among those the callers already return; the local screen and the activity
    // log are layers above the store.
    void (*report)(const char* text, bool toLog) = nullptr;
};
void installHooks(const Hooks& hooks);

// What this node knows of every other node, filled by the node-table scan.
struct KnownNodes {
    char namesByNode[NODE_SLOTS][NODE_NAME_SIZE] = {};
    uint16_t initialsByNode[NODE_SLOTS] = {};
    uint8_t roomsByNode[NODE_SLOTS] = {};
    // The record was already marked NODE_TOOK_OVER when this node learned its caller: the take-over
    // is no news.
    bool tookOverKnown[NODE_SLOTS] = {};
};
const KnownNodes& known();
// The chat name known for a node number (the sysop bit ignored); empty outside the table.
const char* knownName(unsigned node);
// Forgets every other node (names and rooms; with initials too when asked) and knows this one.
void forgetKnownNodes(bool initialsToo);
void knowSelf();

// The handles of the shared files (-1 while closed).
struct SharedFiles {
    int nodeTable = -1;  // GBNT!USR.GBD
    int roomFile = -1;   // GBNT!CNF.GBD
    int lineFile = -1;   // GBNT!LIN.GBD
    int aliasFile = -1;  // GBNT!ALS.GBD
};
const SharedFiles& files();

// This node's copy of its own node record and of its room's record.
const NodeRecord& ownNode();
const RoomRecord& currentRoom();
uint8_t lastPostedSlot();

// Who is in each linked room on the other boards, as the link last wrote it; false when the
// board has no link (no list, or not one).
bool readRemoteList(RemoteList& list);

// Initial values: own record with empty name, initials "**", node 1, room 1; current room
// "PUBLIC", number 1; nobody known.
void resetStore();

// The initials of a chat name: its first letter and the letter after its first blank.
uint16_t initialsOf(const char* name);
// Sets the caller's chat name (cut to the record's field) and the initials that go with it.
void setOwnName(const char* name);
// The name as an option gives it, before start-up computes initials.
void setOwnNameOnly(const char* name);
void clearOwnName();
void setOwnNode(uint8_t node);
// Refusing whispers: flips the flag and tells whether whispers are now refused.
bool toggleWhisperRefusal();
// The room the caller asks to start in (option R), before the first join.
void setStartRoomName(const char* name);

// A running door holds its node's mark (NODE_LIVENESS_BASE, common/shared_records.h).
// Node records the table can hold (the node byte of a record).
inline constexpr int NODE_RECORD_LIMIT = 255;
enum class NodeClaim { Claimed, InUse, Failed };
// Takes this node's mark through an open of the node table of its own, so that closing the shared
// files keeps it (the table is never created here): InUse when a running door holds the mark,
// Failed when there is no table yet or marks do not work. Once claimed, Claimed until
// releaseOwnNode, which the door's end calls after its record is emptied.
NodeClaim claimOwnNode();
void releaseOwnNode();
// True when the door of node n runs (this node, and any node whose mark cannot be probed, count
// as running).
bool nodeAlive(int n);

bool openSharedFiles();
void closeSharedFiles();
// Writes count bytes at offset of the shared file of path (node table, room, line or alias file):
// true when all of them were written. A failure is told to the sysop once per failure run.
bool writeShared(WritePath path, long offset, const void* data, size_t count);
// Writes the own node record into its slot: the record's size, or -1 when it could not be written.
int writeNodeRecord();
// Rooms 1-127 can be told apart in events (the target byte uses 0x80 and up for whispers).
inline constexpr int MAX_ROOM_NUMBER = 127;

// How a join went: joined, joined "PUBLIC" instead, no room number left, or the room file could
// not be written (nothing joined).
enum class JoinResult { Joined, InPublic, Nowhere, NotWritten };
// Moves this node into the room, creating it when no record has the name (cut to 39
// characters), and records the room in the own node record, written under the room file's lock;
// every room's occupants are then counted from the node records of running doors. Joined, or
// Nowhere (no room number left) or NotWritten with currentRoom unchanged.
JoinResult tryJoinRoom(const char* name);
// tryJoinRoom, true when it joined.
bool joinRoomIfFree(const char* name);
// The join, and when no room number is left, the join of "PUBLIC" instead.
JoinResult joinRoom(const char* name);
// Counts this node out of currentRoom (every room counted again without it), once per join;
// nothing when no join counted it in.
void leaveRoom();

// Empties the record of node n when its door is gone (its mark taken for the while, so that only
// one door does it and no new door on n is overwritten) and counts the rooms again. True when this
// call emptied it.
bool clearDeadNode(int n);
// At start-up, once this node is claimed: a caller still named in this node's record is one whose
// door died; his record is emptied and the rooms counted again. True when it was.
bool clearStaleOwnRecord();
// Writes back this node's own record, and its room's record, when they are missing from the
// files or differ from this node's copy (a file was cut short or overwritten), then counts the
// rooms again. True when something was written back. Nothing before the first join.
bool healOwnRecords();
// The owner of this node's room as the room file holds it now (this node's copy when the record
// is not that room's any more).
uint8_t roomOwnerNow();

// Region lock of the room file, retried (with a short pause) while another node holds the
// range. False, at once, when locking cannot work at all (the room file is not open).
enum class LockReport { Silent, Conflict, Locking };
bool lockRoomRange(uint32_t offset, uint32_t length, LockReport report);

// Holds a region of the room file locked for its lifetime.
class RoomLock {
  public:
    RoomLock(uint32_t offset, uint32_t length, LockReport report);
    ~RoomLock();
    RoomLock(const RoomLock&) = delete;
    RoomLock& operator=(const RoomLock&) = delete;
    bool held() const { return held_; }

  private:
    uint32_t offset_;
    uint32_t length_;
    bool held_;
};

// The lock of one room's record (numbers from 1).
RoomLock lockRoomRecord(uint8_t number, LockReport report);
// Reads and writes back room record number, its lock held by the caller; false when it cannot
// be read.
bool readRoomAt(uint8_t number, RoomRecord& room);
bool writeRoomAt(uint8_t number, const RoomRecord& room);

// Reads room record number under its lock, lets change() alter it and writes it back where it
// was read; nothing is written when the record cannot be read. False when it could not be read
// or written.
bool updateRoomRecord(uint8_t number, LockReport report, void (*change)(RoomRecord& room, void* data),
                      void* data);
// Sets the owner of this node's room in the room file.
bool setRoomOwner(uint8_t owner);

// Plain reads for lists and notices. The room of a number as the room file holds it (an empty
// record when there is none), and node record n: 1 when a caller is on that node, 0 when the
// slot holds nobody (or a caller whose door is gone), -1 past the end of the node table.
RoomRecord readRoomRecord(uint8_t number);
int readNodeSlot(int n, NodeRecord& record);

}  // namespace door::store
