// Failure runs of the door's write paths.
#include "door/base/write_failures.h"

namespace door {

namespace {
bool failing[static_cast<int>(WritePath::Count)] = {};
}  // namespace

bool failureToReport(WritePath path, bool written) {
    bool& run = failing[static_cast<int>(path)];
    const bool starts = !written && !run;
    run = !written;
    return starts;
}

void resetWriteFailures() {
    for (bool& run : failing) run = false;
}

}  // namespace door
