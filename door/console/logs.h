// The activity log, the sysop capture and the room transcript.
#pragma once

#include <cstdint>

#include "door/base/config.h"

namespace door::console {

inline constexpr int CAPTURE_BUFFER_SIZE = 1024;

struct RecordsState {
    uint8_t captureOn = 0;
    int captureFile = -1;
    uint8_t* captureBuffer = nullptr;
    uint16_t captureCount = 0;
    int transcriptFile = -1;                    // -1 = none
    char transcriptPath[PATH_FIELD + 16] = "";  // the node directory and GBNT!CAP.<room>
};
// What the log, capture and transcript writers hold; written in logs.cpp only.
const RecordsState& logs();

void logActivity(const char* text);
void openCapture();
void captureChar(uint8_t byte);
void closeCapture();
void openTranscript();
void writeTranscript(const char* format, ...) __attribute__((format(printf, 1, 2)));
void closeTranscript();
// The capture and transcript let go unwritten, the records back to their first values.
void resetLogs();

// Tells the sysop that a file could not be written: on the local screen and in the activity log
// (only on the screen when the log is what cannot be written). Once per failure run: the callers
// decide with failureToReport.
void reportWriteFailure(const char* text);

// Reports an error locally and in the activity log (with option D, waits for a sysop key), then
// goes on.
void reportError(const char* text);

}  // namespace door::console
