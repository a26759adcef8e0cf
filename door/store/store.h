// The shared files of all nodes, this node's own record and the locked
// moves into and out of rooms.
#pragma once

#include <cstdint>

#include "door/store/records.h"

struct StoreState {
    NodeRecord ownNode{};  // set up by resetStore()
    RoomRecord currentRoom{};
    int nodeTable = -1;  // GBNT!USR.GBD
    int roomFile = -1;   // GBNT!CNF.GBD
    int lineFile = -1;   // GBNT!LIN.GBD
    int aliasFile = -1;  // GBNT!ALS.GBD
    uint8_t lastPostedSlot = 0;
    // Set by a join that counted this node in currentRoom, cleared by leaveRoom: a node that could
    // not join any room (every room number taken) must not count itself out of one.
    bool roomJoined = false;
};
extern StoreState store;

// Initial values: own record with empty name, initials "**", node 1, room 1;
// current room "PUBLIC", number 1.
void resetStore();

bool openSharedFiles();
void closeSharedFiles();
int writeNodeRecord();
// Rooms 1-127 can be told apart in events (the target byte uses 0x80 and up for whispers).
inline constexpr int MAX_ROOM_NUMBER = 127;

// Moves this node into the room, creating it when no record has the name (cut to 39 characters).
// When no room number is left, tells the caller, falls back to "PUBLIC" and returns false.
bool joinRoom(const char* name);
// The join alone: false, with currentRoom unchanged, when no room number is left.
bool joinRoomIfFree(const char* name);
// Counts this node out of currentRoom, once per join; nothing when no join counted it in.
void leaveRoom();

// Region lock of the room file, retried (with a short pause) while another node holds the range.
// False, at once, when locking cannot work at all (the room file is not open).
enum class LockReport { Silent, Conflict, Locking };
bool lockRoomRange(uint32_t offset, uint32_t length, LockReport report);
// The pause between two attempts of a refused lock.
void yieldBeforeRetry();

// Plain reads for lists and notices. The room of a number as the room file holds it (an empty
// record when there is none), and node record n: 1 when a caller is on that node, 0 when the
// slot holds nobody, -1 past the end of the node table.
RoomRecord readRoomRecord(uint8_t number);
int readNodeSlot(int n, NodeRecord& record);
