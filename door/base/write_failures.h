// Failure runs of the door's write paths: a file that cannot be written is reported once when it
// starts failing, not once per write, and again only after a write to it has worked.
#pragma once

#include <cstdint>

namespace door {

// Every file the door writes, one run each.
enum class WritePath : uint8_t {
    NodeTable,
    RoomFile,
    LineFile,
    AliasFile,
    AnswerFile,
    ActivityLog,
    Capture,
    Transcript,
    PageFile,
    Count
};

// Records how a write on path went. True when it failed and is the first failure since the path
// last worked: the one failure of the run to report.
bool failureToReport(WritePath path, bool written);

// Every path counts as working again (start-up, tests).
void resetWriteFailures();

}  // namespace door
