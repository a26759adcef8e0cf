// GBNT!LIN.GBD, the ring of posted lines: every slot shown as an event of every kind of
// target announces it (room, everybody, a whisper to this node), from every sender.
#include "door/store/line_ring.h"
#include "common/shared_records.h"
#include "door/engine/events.h"
#include "door/shown/notices.h"
#include "door/store/store.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("GBNT!LIN.GBD", data, size);
    if (!fuzz::openShared()) return 0;
    fuzz::guarded([] {
        for (int slot = 0; slot < LINE_SLOTS; ++slot) {
            for (uint8_t target : {uint8_t(1), uint8_t(TARGET_ALL), uint8_t(WHISPER_BASE + 2)}) {
                for (uint8_t from : {uint8_t(0), uint8_t(1), uint8_t(0x83)}) {
                    ChatEvent event;
                    event.code = uint8_t(EV_LINE_BASE + slot);
                    event.fromNode = from;
                    event.target = target;
                    event.origin = ORIGIN_RECEIVED;
                    showPostedLine(event);
                }
            }
        }
    });
    fuzz::closeDoor();
    return 0;
}
