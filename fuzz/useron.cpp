// USERON.BBS, the BBS's node information file: this node's entry (by name and by handle)
// and the list of users online.
#include "door/bbs/nodeinfo.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/session/session.h"
#include "door/store/store_internal.h"
#include "fuzz/support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int handles = 0; handles < 2; ++handles) {
        fuzz::resetDoor();
        fuzz::writeInput("USERON.BBS", data, size);
        startupConfig().useHandles = handles;
        fuzz::guarded([] {
            if (!openNodeInfo()) return;
            for (unsigned node : {0u, 1u, 2u, 7u, 49u}) loadOwnNodeEntry(uint8_t(node));
            listUsersOnline();
        });
        fuzz::closeDoor();
    }
    return 0;
}
