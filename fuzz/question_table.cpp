// GBNT!QST.DAT as the door loads it, with a block of stored answers read for it.
#include "door/profile/questionnaire.h"
#include "fuzz/support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("GBNT!QST.DAT", data, size);
    fuzz::writeInput("GBNT!NFO.GBD", data, size);
    if (!fuzz::openShared()) return 0;
    fuzz::guarded([] {
        loadQuestionnaire();
        for (int i = -1; i < 40; ++i) questionUsable(i);
        if (allocateAnswers()) loadAnswers(1);
    });
    fuzz::closeDoor();
    return 0;
}
