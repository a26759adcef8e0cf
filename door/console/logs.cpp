// The activity log (shared by all nodes), the sysop's capture of what the caller sees and the
// room transcripts, all text files in the node directory.
#include "door/console/logs.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "common/format.h"
#include "common/names.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/base/write_failures.h"
#include "door/store/store.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/wait.h"

namespace door::console {

using terminal::printLocal;

namespace {

RecordsState records;

constexpr int LOG_RECORD_SIZE = 640;
constexpr int TRANSCRIPT_LINE_SIZE = 512;
constexpr char LOG_FILE[] = "GBNT!LOG.GBD";

// This node's chat name as a terminated text.
struct ChatName {
    char text[NODE_NAME_SIZE + 1];
    ChatName() {
        char stored[NODE_NAME_SIZE + 1];
        snprintf(stored, sizeof stored, "%.*s", NODE_NAME_SIZE, store::ownNode().name);
        snprintf(text, sizeof text, "%s", ShownName(stored).text());
    }
};

// Writes count bytes at the end of the file; a failure is told once per failure run of path, on
// the local screen and in the activity log (only on the screen when the log is what failed).
bool append(WritePath path, int handle, const void* bytes, size_t count, const char* name) {
    const bool written = dosWriteAll(handle, bytes, count);
    if (failureToReport(path, written)) {
        char text[PATH_FIELD + 48];
        snprintf(text, sizeof text, "Unable to write %s (%d)...", name, dosLastError());
        if (path == WritePath::ActivityLog)
            printLocal("*** %s", text);
        else
            reportWriteFailure(text);
    }
    return written;
}

// The sysop's capture file of this node.
void capturePath(char* path, size_t size) {
    snprintf(path, size, "%sGBNT!CAP.%d", config().nodePath, static_cast<int>(config().node));
}

// Writes the capture buffer's first count bytes to the capture file.
void writeCapture(size_t count) {
    char path[PATH_FIELD + 16];
    capturePath(path, sizeof path);
    append(WritePath::Capture, records.captureFile, records.captureBuffer, count, path);
}

void releaseCaptureBuffer() {
    delete[] records.captureBuffer;
    records.captureBuffer = nullptr;
    records.captureCount = 0;
}

}  // namespace

const RecordsState& logs() { return records; }

void logActivity(const char* text) {
    char path[PATH_FIELD + 16];
    snprintf(path, sizeof path, "%s%s", config().nodePath, LOG_FILE);
    int handle = dosOpen(path, DOS_WRITE | DOS_APPEND | DOS_DENY_NONE);
    if (handle < 0 && dosLastError() == DOS_ERR_FILE_NOT_FOUND) {
        // Created without truncating, so a node that created it a moment earlier loses nothing.
        handle = openAppend(path, 0644);
        if (handle >= 0) {
            closeHandle(handle);
            handle = dosOpen(path, DOS_WRITE | DOS_APPEND | DOS_DENY_NONE);
        }
    }
    const DosHandle held(handle);
    // A node directory without a log (or where none can be made) keeps no activity log.
    if (!held.open()) return;
    const ChatName name;
    char record[LOG_RECORD_SIZE];
    // The node's number as the own node record will carry it; taken from the session so that
    // errors reported during start-up, before that record is filled, name the right node.
    const unsigned node = static_cast<uint8_t>(config().node);
    int length = snprintf(record, sizeof record - 2, "%s %2u %s %s", nowText(), node, name.text, text);
    if (length < 0) length = 0;
    if (length > static_cast<int>(sizeof record) - 3) length = static_cast<int>(sizeof record) - 3;
    record[length++] = '\r';
    record[length++] = '\n';
    append(WritePath::ActivityLog, handle, record, static_cast<size_t>(length), LOG_FILE);
}

void openCapture() {
    if (records.captureOn) return;
    char path[PATH_FIELD + 16];
    capturePath(path, sizeof path);
    records.captureBuffer = new (std::nothrow) uint8_t[CAPTURE_BUFFER_SIZE];
    if (!records.captureBuffer) {
        printLocal("\n\r*** not enough memory to open capture buffer...");
        return;
    }
    int handle;
    if (dosExists(path))
        handle = dosOpen(path, DOS_WRITE | DOS_APPEND | DOS_EXCLUSIVE);
    else
        handle = dosCreate(path, DOS_WRITE | DOS_EXCLUSIVE);
    if (handle < 0) {
        printLocal("\r\n*** unable to create/open %s...", path);
        releaseCaptureBuffer();
        return;
    }
    records.captureFile = handle;
    printLocal("\n\r*** capturing text to %s...", path);
    records.captureOn = 1;
    const ChatName name;
    int length = snprintf(reinterpret_cast<char*>(records.captureBuffer), CAPTURE_BUFFER_SIZE,
                          "\r\n---TIME: %s\r\n---USER: %s\r\n---NODE: %u\r\n", nowText(), name.text,
                          static_cast<unsigned>(config().node));
    if (length < 0) length = 0;
    if (length > CAPTURE_BUFFER_SIZE - 1) length = CAPTURE_BUFFER_SIZE - 1;
    records.captureCount = static_cast<uint16_t>(length);
}

void captureChar(uint8_t byte) {
    if (!records.captureOn || !records.captureBuffer) return;
    if (byte == 0x08) {
        if (records.captureCount > 0) --records.captureCount;
        return;
    }
    records.captureBuffer[records.captureCount++] = byte;
    if (records.captureCount >= CAPTURE_BUFFER_SIZE) {
        writeCapture(CAPTURE_BUFFER_SIZE);
        records.captureCount = 0;
    }
}

void closeCapture() {
    if (!records.captureOn) return;
    if (records.captureCount > 0) writeCapture(records.captureCount);
    dosClose(records.captureFile);
    records.captureFile = -1;
    printLocal("\n\r*** capture buffer closed.");
    records.captureOn = 0;
    releaseCaptureBuffer();
}

void openTranscript() {
    // A file still open from an earlier room is let go first.
    if (records.transcriptFile >= 0) {
        dosClose(records.transcriptFile);
        records.transcriptFile = -1;
    }
    char path[sizeof records.transcriptPath];
    snprintf(path, sizeof path, "%sGBNT!CAP.%u", config().nodePath,
             static_cast<unsigned>(store::currentRoom().number));
    const int handle = openOrCreate(path, DOS_WRITE | DOS_APPEND | DOS_DENY_NONE, terminal::reportLocally);
    if (handle < 0) {
        printLocal("Error accessing %s...", path);
        records.transcriptPath[0] = '\0';
        toggles().setTranscript(false);
        return;
    }
    records.transcriptFile = handle;
    snprintf(records.transcriptPath, sizeof records.transcriptPath, "%s", path);
    const ChatName name;
    writeTranscript("--- %s enters", name.text);
}

void writeTranscript(const char* format, ...) {
    if (!toggles().transcript() || records.transcriptFile < 0) return;
    char line[TRANSCRIPT_LINE_SIZE];
    va_list args;
    va_start(args, format);
    const size_t length = formatLine(line, sizeof line, "\r\n", format, args);
    va_end(args);
    append(WritePath::Transcript, records.transcriptFile, line, length, records.transcriptPath);
}

void closeTranscript() {
    const ChatName name;
    writeTranscript("--- %s leaves", name.text);
    if (records.transcriptFile >= 0) {
        dosClose(records.transcriptFile);
        records.transcriptFile = -1;
    }
    records.transcriptPath[0] = '\0';
}

void resetLogs() {
    if (records.captureFile >= 0) dosClose(records.captureFile);
    if (records.transcriptFile >= 0) dosClose(records.transcriptFile);
    releaseCaptureBuffer();
    records = RecordsState{};
}

void reportWriteFailure(const char* text) {
    printLocal("*** %s", text);
    logActivity(text);
}

void reportError(const char* text) {
    printLocal("\n\r*** ERROR : %s", text);
    logActivity(text);
    if (!toggles().debug()) return;
    // "Contiue" is the door's own text, misspelt as sysops have always seen it: keep it.
    printLocal("*** Press Any Key to Contiue:");
    // One key from the local keyboard; a door without one goes on at once.
    while (keyboardAttached() && !signalTerminate() && !signalHangup()) {
        if (keyWaiting()) {
            readKey();
            return;
        }
        if (keyboardFd() < 0) return;
        keyboardWait(1000);
    }
}

}  // namespace door::console
