// The input poll with its carrier, time and signal watch, the blocking key wait, the line
// editor and the single-key prompt.
#include "door/terminal/input.h"

#include <cstring>

#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/exchange/service.h"
#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "door/terminal/input_internal.h"
#include "door/terminal/output.h"
#include "door/terminal/terminal_hooks.h"
#include "platform/caller_line.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/wait.h"

namespace door::terminal {

namespace {

// The caller's clock; written here only.
InputState input;

void sendNotice(uint8_t code) {
    ChatEvent event;
    event.code = code;
    event.fromNode = static_cast<uint8_t>(config().node);
    event.target = store::currentRoom().number;
    event.origin = ORIGIN_LOCAL;
    exchange::sendEvent(event);
}

void log(const char* text) {
    if (config().activityLog && hooks().log) hooks().log(text);
}

// The local terminal was attached and has gone away.
bool localTerminalGone() {
    if (!keyboardAttached()) return false;
    keyboardPump();
    return keyboardFd() < 0;
}

// A caller who sent nothing for the idle limit is put out as the time limit puts callers out,
// after one warning a minute before.
void checkIdleTime() {
    const uint32_t limit = idleLimitSeconds();
    if (!input.clockRunning || limit == 0) return;
    const uint64_t idleMs = monotonicMs() - input.lastCallerInputMs;
    if (idleMs >= uint64_t(limit) * 1000u) {
        sendNotice(EV_TIMEOUT);
        printCoded("~@F*** Sorry, you have sent nothing for too long: you are put out of this door.\n");
        log("idle time-out");
        leaveSession(1);
    }
    if (!input.idleWarned && idleMs + uint64_t(IDLE_WARNING_SECONDS) * 1000u >= uint64_t(limit) * 1000u) {
        input.idleWarned = true;
        printCoded("~@F*** You will be put out in one minute if you send nothing.\n");
    }
}

}  // namespace

bool carrierLost() { return ::carrierLost(toggles().remote()); }

void startSessionClock() {
    startSessionClockAt(nowSeconds() + static_cast<uint32_t>(config().minutesRemaining) * 60u);
}

void startSessionClockAt(uint32_t endSeconds) {
    input.sessionEnd = endSeconds;
    input.clockRunning = true;
    // Entering the chat counts as the caller's last word.
    noteCallerInput();
}

void noteCallerInput() {
    input.lastCallerInputMs = monotonicMs();
    input.idleWarned = false;
}

uint32_t callerIdleSeconds() {
    const uint64_t now = monotonicMs();
    if (input.lastCallerInputMs == 0 || now < input.lastCallerInputMs) return 0;
    return uint32_t((now - input.lastCallerInputMs) / 1000u);
}

uint32_t idleLimitSeconds() {
    const int32_t minutes = config().idleMinutes >= 0 ? config().idleMinutes
                            : config().bbsLaunch      ? int32_t(DEFAULT_IDLE_MINUTES)
                                                      : 0;
    return uint32_t(minutes) * 60u;
}

uint32_t lastTimeSample() { return input.lastTimeSample; }
uint32_t sessionEnd() { return input.sessionEnd; }

void resetInput() {
    input = InputState{};
    resetCodec();
}

InputState& inputState() { return input; }

int32_t secondsToNextTimer(const ExtraTimer* extra) {
    const uint32_t now = nowSeconds();
    int32_t wait = LONGEST_WAIT_SECONDS;
    auto consider = [&](uint32_t since, int32_t interval) {
        if (int32_t(input.lastTimeSample - since) > interval) {
            wait = 0;
            return;
        }
        const int32_t until = int32_t(since + uint32_t(interval) + 1u - now);
        if (until < wait) wait = until < 0 ? 0 : until;
    };
    consider(input.lastStatusDraw, STATUS_INTERVAL);
    if (extra != nullptr) consider(extra->since, extra->interval);
    const uint32_t idleLimit = idleLimitSeconds();
    if (input.clockRunning && idleLimit != 0) {
        // The idle warning, then the time-out: whole seconds, rounded up so the wait never
        // wakes just before one is due.
        const uint64_t idleMs = monotonicMs() - input.lastCallerInputMs;
        uint64_t dueMs = uint64_t(idleLimit) * 1000u;
        if (!input.idleWarned)
            dueMs = idleLimit > IDLE_WARNING_SECONDS ? dueMs - uint64_t(IDLE_WARNING_SECONDS) * 1000u : 0;
        const int32_t until = idleMs >= dueMs ? 0 : int32_t((dueMs - idleMs + 999u) / 1000u);
        if (until < wait) wait = until;
    }
    if (input.clockRunning) {
        // The limit is due once fewer than 60 seconds remain, and stays due however late.
        const int32_t left = int32_t(input.sessionEnd - now);
        if (left >= 60) {
            if (left - 59 < wait) wait = left - 59;
        } else {
            wait = 0;
        }
    }
    return wait;
}

void endIfCarrierLost(CarrierWatch who) {
    if (!carrierLost()) return;
    toggles().setRemote(false);
    printLocal(">>> Local User Dropped Carrier");
    sendNotice(EV_DROPPED);
    if (who == CarrierWatch::InputPoll) log("dropped carrier");
    leaveSession(1);
}

int16_t minutesLeft() {
    input.lastTimeSample = nowSeconds();
    // Before the session's clock starts the caller still has all of their minutes.
    if (!input.clockRunning) return static_cast<int16_t>(config().minutesRemaining);
    const int32_t left = static_cast<int32_t>(input.sessionEnd - input.lastTimeSample);
    return static_cast<int16_t>(left / 60);
}

bool timeIsUp() {
    minutesLeft();
    // Less than a whole minute to go, or past the end by any amount: a poll that comes late
    // (the door busy elsewhere over the last minute) still ends the session.
    return input.clockRunning && int32_t(input.sessionEnd - input.lastTimeSample) < 60;
}

bool statusRefreshDue() {
    if (static_cast<int32_t>(input.lastTimeSample - input.lastStatusDraw) > STATUS_INTERVAL) {
        input.lastStatusDraw = input.lastTimeSample;
        return true;
    }
    return false;
}

int pollInput(bool lookAgain) {
    // One look at the line per pass: the carrier check and the byte check below share it.
    if (lookAgain) lineNewPass();
    // The very first poll has no earlier sample to compare with; take one so it draws.
    if (input.lastTimeSample == 0) minutesLeft();
    if (statusRefreshDue() && hooks().statusDue) hooks().statusDue();
    endIfCarrierLost(CarrierWatch::InputPoll);
    // An orderly end asked for by the system, or the local terminal of a local caller gone
    // (hung up, or its input ended: a terminal that is not the controlling one sends no
    // SIGHUP): the session ends like a carrier loss.
    if (signalTerminate() || (!toggles().remote() && (signalHangup() || localTerminalGone()))) {
        printLocal(">>> Gabblenet! terminated by the system");
        sendNotice(EV_DROPPED);
        log("terminated");
        leaveSession(1);
    }
    if (timeIsUp()) {
        sendNotice(EV_TIMEOUT);
        printCoded("~@F*** Sorry, you have exceeded your time limit in this door.\n");
        log("out of time");
        leaveSession(1);
    }
    checkIdleTime();
    if (toggles().remote()) return (keyWaiting() || byteWaiting()) ? 1 : 0;
    return keyWaiting();
}

void waitForKey() {
    while (!pollInput()) waitForInput(secondsToNextTimer(nullptr) * 1000, false);
}

namespace {

ChatEvent nextKey() {
    if (hooks().readKey) return hooks().readKey();
    return ChatEvent{};
}

}  // namespace

void editLine(char* buffer, uint16_t maxLength, bool digitsOnly) {
    uint16_t count = 0;
    uint8_t source = static_cast<uint8_t>(config().node);
    for (;;) {
        waitForKey();
        if (toggles().leaving()) break;
        const ChatEvent event = nextKey();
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
    if (toggles().leaving()) count = 0;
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
        const ChatEvent event = nextKey();
        uint8_t c = upperLetter(event.code);
        if (c == KEY_ENTER) c = static_cast<uint8_t>(allowed[0]);
        if (c != 0 && strchr(allowed, c)) {
            putChar(c);
            return static_cast<char>(c);
        }
    }
}

}  // namespace door::terminal
