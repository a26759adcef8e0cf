// Byte-exact layouts of the shared files' records (little-endian host): the doors and the link read
// and write them.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

// Node table GBNT!USR.GBD: node n at byte (n - 1) * 45.
struct NodeRecord {
    char name[40];      // empty: node not in the door
    uint16_t initials;  // high byte first initial, low byte second
    uint8_t node;       // counts only when equal to its own position
    uint8_t room;
    uint8_t flags;
};

// Room file GBNT!CNF.GBD: room r at byte (r - 1) * 45.
struct RoomRecord {
    char name[40];  // upper case; leading "/" marks a private room
    uint8_t number;
    uint16_t occupants;  // 0 marks a free slot
    uint8_t lastSlot;
    uint8_t owner;  // node number of the owner, 0 none
};

// Line file GBNT!LIN.GBD: slot s (0-39) at byte s * 83.
struct LineRecord {
    uint8_t node;
    uint8_t room;
    char text[81];
};

#pragma pack(pop)

static_assert(sizeof(NodeRecord) == 45);
static_assert(sizeof(RoomRecord) == 45);
static_assert(sizeof(LineRecord) == 83);

inline constexpr uint8_t NODE_NO_WHISPERS = 0x01;
// In an emptied record: its caller's door died and another door cleared the record (the link
// tells that as a dropped carrier, not as a leave).
inline constexpr uint8_t NODE_DOOR_DIED = 0x02;
// In a named record: its door took the node over from a caller whose door died (the record still
// named him), for its whole session; whoever knew that caller and finds this record tells his
// drop before the new caller's arrival.
inline constexpr uint8_t NODE_TOOK_OVER = 0x04;
// A running door (and the link, on its node) holds a mark (platform/dosfile.h) on its node's byte
// of the node table, far past any record: while it runs the kernel keeps it, when it dies the
// kernel drops it. A named record whose mark nobody holds is a caller whose door is gone.
inline constexpr long long NODE_LIVENESS_BASE = 0x100000000LL;
inline constexpr int LINE_SLOTS = 40;
inline constexpr char TEXT_CONTROL = 0x01;
inline constexpr char TEXT_SYSTEM = 0x02;
