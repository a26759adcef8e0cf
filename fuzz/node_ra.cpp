// NODE<n>.RA, a page waiting for this node, shown as the door shows it (and then removed).
#include <cstdio>

#include "door/bbs/nodeinfo.h"
#include "door/bbs/paging.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("NODE2.RA", data, size);
    snprintf(nodeInfo().pageFilePath, sizeof nodeInfo().pageFilePath, "%s", fuzz::path("NODE2.RA").c_str());
    fuzz::guarded(checkPages);
    fuzz::removeFile("NODE2.RA");
    char claimed[160];
    pageClaimPath(claimed, sizeof claimed);
    remove(claimed);
    fuzz::closeDoor();
    return 0;
}
