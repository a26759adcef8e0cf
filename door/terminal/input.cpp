// The input poll with its carrier, time and signal watch, the blocking key wait, the line
// editor and the single-key prompt.
#include "door/terminal/input.h"

#include <cstring>

#include "door/console/records.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/engine/service.h"
#include "door/session/state.h"
#include "door/store/store.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/idle.h"
#include "platform/keyboard.h"

InputState input;

namespace {

// Seconds between two drawings of the status lines: drawn when more than this has passed.
constexpr int32_t STATUS_INTERVAL = 30;
// Longest single sleep of the key wait; it wakes for input and signals anyway.
constexpr int32_t LONGEST_WAIT_SECONDS = 30;

void sendNotice(uint8_t code) {
    ChatEvent event;
    event.code = code;
    event.fromNode = static_cast<uint8_t>(session.node);
    event.target = store.currentRoom.number;
    event.origin = ORIGIN_LOCAL;
    sendEvent(event);
}

// Seconds from the last clock sample until the next timer of the poll falls due (status
// refresh, time limit); at least 1, at most LONGEST_WAIT_SECONDS.
int32_t secondsToNextTimer() {
    int32_t wait = LONGEST_WAIT_SECONDS;
    const int32_t toStatus =
        static_cast<int32_t>(input.lastStatusDraw + STATUS_INTERVAL + 1 - input.lastTimeSample);
    if (toStatus < wait) wait = toStatus;
    if (input.clockRunning) {
        // The limit is due once fewer than 60 seconds remain.
        const int32_t left = static_cast<int32_t>(session.sessionEnd - input.lastTimeSample);
        if (left >= 60) {
            const int32_t toLimit = left - 59;
            if (toLimit < wait) wait = toLimit;
        }
    }
    return wait < 1 ? 1 : wait;
}

// The local terminal was attached and has gone away.
bool localTerminalGone() {
    if (!keyboardAttached()) return false;
    keyboardPump();
    return keyboardFd() < 0;
}

}  // namespace

bool carrierLost() { return ::carrierLost(session.remoteSession != 0); }

void startSessionClock() {
    session.sessionEnd = nowSeconds() + static_cast<uint32_t>(session.minutesRemaining) * 60u;
    input.clockRunning = true;
}

int16_t minutesLeft() {
    input.lastTimeSample = nowSeconds();
    // Before the session's clock starts the caller still has all of their minutes.
    if (!input.clockRunning) return static_cast<int16_t>(session.minutesRemaining);
    const int32_t left = static_cast<int32_t>(session.sessionEnd - input.lastTimeSample);
    return static_cast<int16_t>(left / 60);
}

bool timeIsUp() {
    const int16_t left = minutesLeft();
    return input.clockRunning && left == 0;
}

bool statusRefreshDue() {
    if (static_cast<int32_t>(input.lastTimeSample - input.lastStatusDraw) > STATUS_INTERVAL) {
        input.lastStatusDraw = input.lastTimeSample;
        return true;
    }
    return false;
}

int pollInput() {
    // The very first poll has no earlier sample to compare with; take one so it draws.
    if (input.lastTimeSample == 0) minutesLeft();
    if (statusRefreshDue()) drawStatusLines();
    if (carrierLost()) {
        session.remoteSession = 0;
        printLocal(">>> Local User Dropped Carrier");
        sendNotice(EV_DROPPED);
        if (session.activityLog) logActivity("dropped carrier");
        leaveSession(1);
    }
    // An orderly end asked for by the system, or the local terminal of a local caller gone
    // (hung up, or its input ended: a terminal that is not the controlling one sends no
    // SIGHUP): the session ends like a carrier loss.
    if (signalTerminate() || (!session.remoteSession && (signalHangup() || localTerminalGone()))) {
        printLocal(">>> Gabblenet! terminated by the system");
        sendNotice(EV_DROPPED);
        if (session.activityLog) logActivity("terminated");
        leaveSession(1);
    }
    if (timeIsUp()) {
        sendNotice(EV_TIMEOUT);
        printCoded("~@F*** Sorry, you have exceeded your time limit in this door.\n");
        if (session.activityLog) logActivity("out of time");
        leaveSession(1);
    }
    if (session.remoteSession) return (keyWaiting() || byteWaiting()) ? 1 : 0;
    return keyWaiting();
}

void waitForKey() {
    while (!pollInput()) waitForInput(secondsToNextTimer() * 1000, false);
}

void editLine(char* buffer, uint16_t maxLength, bool digitsOnly) {
    uint16_t count = 0;
    uint8_t source = static_cast<uint8_t>(session.node);
    for (;;) {
        waitForKey();
        if (session.modeFlags & MODE_LEAVE) break;
        const ChatEvent event = readKeyEvent();
        if (event.origin != ORIGIN_NONE) source = event.fromNode;
        const uint8_t code = event.code;
        if (code == KEY_BACKSPACE) {
            if (count > 0) {
                --count;
                putChar(0x08);
                putChar(' ');
                putChar(0x08);
            }
        } else if (code == KEY_ENTER) {
            break;
        } else if (code >= 0x20 && code <= 0x7A) {
            if (count < maxLength && (!digitsOnly || (code >= '0' && code <= '9'))) {
                buffer[count++] = static_cast<char>(code);
                putChar(code);
            }
        }
    }
    if (session.modeFlags & MODE_LEAVE) count = 0;
    showChar(KEY_ENTER, source);
    buffer[count] = '\0';
    uint16_t start = 0;
    while (start < count && buffer[start] == ' ') ++start;
    if (start > 0) {
        memmove(buffer, buffer + start, count - start + 1u);
        count = static_cast<uint16_t>(count - start);
    }
    while (count > 0 && buffer[count - 1] == ' ') buffer[--count] = '\0';
}

char askKey(const char* allowed) {
    for (;;) {
        waitForKey();
        const ChatEvent event = readKeyEvent();
        uint8_t c = upperLetter(event.code);
        if (c == KEY_ENTER) c = static_cast<uint8_t>(allowed[0]);
        if (c != 0 && strchr(allowed, c)) {
            putChar(c);
            return static_cast<char>(c);
        }
    }
}
