// The shared files of all nodes, this node's own record and the locked
// moves into and out of rooms.
#pragma once

#include <cstdint>

#include "door/store/records.h"

struct StoreState {
    NodeRecord ownNode{};     // set up by resetStore()
    RoomRecord currentRoom{};
    int nodeTable = -1;       // GBNT!USR.GBD
    int roomFile = -1;        // GBNT!CNF.GBD
    int lineFile = -1;        // GBNT!LIN.GBD
    int aliasFile = -1;       // GBNT!ALS.GBD
    uint8_t lastPostedSlot = 0;
};
extern StoreState store;

// Initial values: own record with empty name, initials "**", node 1, room 1;
// current room "PUBLIC", number 1.
void resetStore();

bool openSharedFiles();
void closeSharedFiles();
int writeNodeRecord();
void joinRoom(const char* name);
void leaveRoom();
