// GBNT!CNF.GBD, the room file: every room read by number, the lists of rooms and of the
// room's users, and joins of a known and a new room.
#include "door/commands/rooms.h"
#include "door/store/store.h"
#include "fuzz/support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("GBNT!CNF.GBD", data, size);
    if (!fuzz::openShared()) return 0;
    fuzz::guarded([] {
        for (int n = 0; n <= 255; ++n) readRoomRecord(uint8_t(n));
        listRooms();
        joinRoom("PUBLIC");
        listRoomUsers();
        joinRoom("FUZZ ROOM");
        joinRoomByNumber("3");
        leaveRoom();
    });
    fuzz::closeDoor();
    return 0;
}
