// DOOR.SYS and DORINFO1.DEF as the door reads them at start-up.
#include "door/session/dropfiles.h"
#include "fuzz/support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("DOOR.SYS", data, size);
    fuzz::writeInput("DORINFO1.DEF", data, size);
    fuzz::guarded(readDoorSys);
    fuzz::resetDoor();
    fuzz::guarded(readDorinfo);
    fuzz::closeDoor();
    return 0;
}
