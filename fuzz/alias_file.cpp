// GBNT!ALS.GBD, the alias file: looked up by real name and by alias, and the caller
// identified (a returning caller, or a new one whose answers are all Enter).
#include "door/profile/alias.h"
#include "door/store/store.h"
#include "fuzz/support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("GBNT!ALS.GBD", data, size);
    if (!fuzz::openShared()) return 0;
    fuzz::guarded([] {
        AliasRecord record{};
        findAliasByRealName("JOHN", record);
        findAliasByName("JOHN", record);
        findAliasByName("", record);
        identifyCaller();
    });
    fuzz::closeDoor();
    return 0;
}
