// The caller's character set: as the options say, or asked of an ANSI terminal.

#include <cstdint>

#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/session/session_internal.h"
#include "door/terminal/codec.h"
#include "door/terminal/display.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/caller_line.h"
#include "platform/line_transport.h"

namespace door::session {

using namespace terminal;
namespace {

// Asks the caller's terminal whether it shows UTF-8: a character of two UTF-8 bytes between two
// cursor-position requests moves the cursor one column on a UTF-8 terminal and two on a CP437
// one. A terminal that answers nothing in time is taken as CP437. The wait is paid at every
// entry by a terminal that never answers: short, yet long enough for a slow telnet round trip.
constexpr int PROBE_WAIT_MS = 800;

// The probe went unanswered and the caller got CP437: the welcome tells how to switch.
bool charsetHint = false;

// Reads one cursor-position report "ESC [ row ; col R"; false when none came in time.
bool readCursorReport(int waitMs, int& row, int& column) {
    int state = 0;
    row = column = 0;
    for (int guard = 0; guard < 64; ++guard) {
        const int byte = receiveByteWithin(waitMs);
        if (byte < 0) return false;
        if (state == 0 && byte == 0x1B) {
            state = 1;
        } else if (state == 1 && byte == '[') {
            state = 2;
        } else if (state == 2 && byte >= '0' && byte <= '9') {
            row = row * 10 + (byte - '0');
        } else if (state == 2 && byte == ';') {
            state = 3;
        } else if (state == 3 && byte >= '0' && byte <= '9') {
            column = column * 10 + (byte - '0');
        } else if (state == 3 && byte == 'R') {
            return true;
        } else {
            state = byte == 0x1B ? 1 : 0;
            row = column = 0;
        }
        if (row > 10000 || column > 10000) state = 0;
    }
    return false;
}

// True for a UTF-8 terminal; answered false when the terminal said nothing in time. A terminal that answers
// also tells its height (the cursor sent to the bottom right corner and asked where it is), for paging when
// the BBS gives none.
bool probeUtf8Terminal(bool& answered) {
    sendString("\r\x1b[6n\xc3\xa9\x1b[6n");
    lineFlush();
    int row = 0, before = 0, after = 0;
    answered = readCursorReport(PROBE_WAIT_MS, row, before) && readCursorReport(PROBE_WAIT_MS, row, after);
    sendString("\r\x1b[K");
    if (!answered) return false;
    if (config().callerRows == 0) {
        sendString(
            "\x1b"
            "7\x1b[999;999H\x1b[6n\x1b"
            "8");
        lineFlush();
        int rows = 0, columns = 0;
        if (readCursorReport(PROBE_WAIT_MS, rows, columns) && rows >= 10 && rows <= 200)
            startupConfig().callerRows = uint8_t(rows);
    }
    return before > 0 && after == before + 1;
}

}  // namespace

void chooseCallerCharset() {
    // The caller's height for display paging, when the BBS gave none: the telnet window first.
    if (config().callerRows == 0 && lineRows() >= 10 && lineRows() <= 200)
        startupConfig().callerRows = uint8_t(lineRows());
    switch (config().charset) {
    case Charset::Utf8:
        toggles().setUtf8(true);
        break;
    case Charset::Cp437:
        toggles().setUtf8(false);
        break;
    case Charset::Auto: {
        // The question is an ANSI one; a plain-text or AVATAR terminal is not asked.
        bool answered = true;
        toggles().setUtf8(codecFor(toggles().graphics()).asksCharset && hasUtf8Form(toggles().graphics()) &&
                          probeUtf8Terminal(answered));
        charsetHint = !answered;
        break;
    }
    }
    if (toggles().utf8()) printLocal("--- Caller's terminal: UTF-8");
}

bool charsetHintDue() { return charsetHint; }

void resetCharsetProbe() { charsetHint = false; }

}  // namespace door::session
