// The chat's wait loop and the dispatch of keys and of other nodes' events.
#include "door/engine/events.h"

#include "door/bbs/paging.h"
#include "door/commands/parser.h"
#include "door/console/records.h"
#include "door/console/sysop.h"
#include "door/engine/service.h"
#include "door/store/exchange.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/exchange.h"
#include "platform/idle.h"

NodeTables nodes;
EngineState engine;

namespace {

// Longest single sleep of the wait loop: it wakes for input, events and
// signals anyway, this only bounds the effect of a clock set back.
constexpr int32_t LONGEST_WAIT_SECONDS = 30;
// While the service is lost the client reconnects from inside its calls:
// poll it at this pace until the socket is back.
constexpr int RECONNECT_WAIT_MS = 1000;
// pollInput redraws the status lines once more than this has passed.
constexpr int32_t STATUS_INTERVAL = 30;

// Line mode holds back everything from outside while a line is being typed.
bool holdingTraffic() { return engine.lineInProgress && (session.modeFlags & MODE_LINE); }

// Seconds until the earliest timer of a pass falls due, judged the way the
// checks judge it (from the last clock sample); 0 when one is due already.
int32_t secondsToNextTimer() {
    const uint32_t now = nowSeconds();
    int32_t wait = LONGEST_WAIT_SECONDS;
    auto consider = [&](uint32_t sampledSince, int32_t interval, uint32_t since) {
        if (int32_t(sampledSince) > interval) {
            wait = 0;
            return;
        }
        const int32_t until = int32_t(since + uint32_t(interval) + 1u - now);
        if (until < wait) wait = until < 0 ? 0 : until;
    };
    consider(input.lastTimeSample - input.lastStatusDraw, STATUS_INTERVAL, input.lastStatusDraw);
    if (session.pageCheckSeconds != 0 && !holdingTraffic())
        consider(input.lastTimeSample - engine.lastPageCheck, session.pageCheckSeconds, engine.lastPageCheck);
    if (input.clockRunning) {
        const int32_t left = int32_t(session.sessionEnd - now);
        if (left >= 60) {
            if (left - 59 < wait) wait = left - 59;
        } else if (left > -60) {
            wait = 0;
        }
    }
    return wait;
}

// Blocks until something can bring work: a key, a byte of the caller, an
// event of the service (unless held back), a signal or the next timer.
void idleUntilWork() {
    const bool watchExchange = session.serviceActive && !holdingTraffic();
    int timeoutMs = secondsToNextTimer() * 1000;
    if (session.serviceActive && exchangeFd() < 0 && timeoutMs > RECONNECT_WAIT_MS)
        timeoutMs = RECONNECT_WAIT_MS;
    waitForInput(timeoutMs, watchExchange);
}

bool acceptedHere(const ChatEvent& event) {
    if (event.target == TARGET_ALL || event.target == store.currentRoom.number) return true;
    return event.target == uint8_t(WHISPER_BASE + uint8_t(session.node)) &&
           !(store.ownNode.flags & NODE_NO_WHISPERS);
}

ChatEvent makeNotice(uint8_t code) {
    ChatEvent event;
    event.code = code;
    event.fromNode = uint8_t(session.node);
    event.target = store.currentRoom.number;
    event.origin = ORIGIN_LOCAL;
    return event;
}

void dispatchBackspace(ChatEvent event) {
    if (output.lineLength == 0) return;
    const bool commandLine = isCommandLine();
    showChar(KEY_BACKSPACE, event.fromNode);
    showChar(' ', event.fromNode);
    showChar(KEY_BACKSPACE, event.fromNode);
    if (!(session.modeFlags & MODE_LINE) && !commandLine) {
        event.code = KEY_BACKSPACE;
        sendEvent(event);
    }
}

void dispatchEnter(ChatEvent event) {
    output.lineBuffer[output.lineLength < LINE_BUFFER_SIZE ? output.lineLength : LINE_BUFFER_SIZE - 1] = '\0';
    // Only this node's own Enter runs a command line: an Enter that another
    // node sent while this caller is half-way through a command ends the
    // screen line but never runs the caller's unfinished command.
    if (isCommandLine() && event.origin != ORIGIN_RECEIVED) {
        parseCommand();
    } else {
        const bool own = output.lineLength != 0 && event.origin != ORIGIN_RECEIVED && event.fromNode != 0;
        if ((session.modeFlags & MODE_TRANSCRIPT) && own)
            writeTranscript("%s> %s", store.ownNode.name, output.lineBuffer);
        if ((session.modeFlags & MODE_LINE) && own)
            postLine(store.currentRoom.number, output.lineBuffer);
        else
            sendEvent(event);
        showChar(KEY_ENTER, event.fromNode);
    }
    engine.lineInProgress = 0;
    output.lastSource = 0;
}

}  // namespace

ChatEvent waitForEvent() {
    for (;;) {
        if (carrierLost()) {
            session.remoteSession = 0;
            printLocal(">>> Local User Dropped Carrier");
            sendEvent(makeNotice(EV_DROPPED));
            leaveSession(1);
        }
        if (!holdingTraffic() && pageCheckDue()) checkPages();
        if (pollInput()) {
            ChatEvent event = readKeyEvent();
            if (event.origin != ORIGIN_NONE) engine.lineInProgress = 1;
            return event;
        }
        if (!holdingTraffic()) {
            ChatEvent event;
            if (pollEvent(event)) {
                if (acceptedHere(event)) {
                    event.origin = ORIGIN_RECEIVED;
                    return event;
                }
                continue;  // dropped; look again at once, more may be waiting
            }
            noticeServiceLink();
        }
        idleUntilWork();
    }
}

void dispatchEvent(ChatEvent event) {
    const uint8_t code = event.code;
    if (code >= 0x20 && code <= 0x7F) {
        showChar(code, event.fromNode);
        if (!(session.modeFlags & MODE_LINE) && !isCommandLine()) sendEvent(event);
        return;
    }
    if (code == KEY_BACKSPACE) {
        dispatchBackspace(event);
        return;
    }
    if (code == KEY_ENTER) {
        dispatchEnter(event);
        return;
    }
    if (code >= EV_LINE_BASE) {
        showPostedLine(event);
        return;
    }
    if (code >= EV_ROSTER && code <= 0xC7) {
        const uint8_t kind = uint8_t(code - EV_ROSTER);
        if (kind < 5 && noticeHandlers[kind] != nullptr) noticeHandlers[kind](event);
    }
}

bool isCommandLine() { return output.lineLength != 0 && output.lineBuffer[0] == '/'; }

bool pageCheckDue() {
    if (session.pageCheckSeconds == 0) return false;
    const int32_t since = int32_t(input.lastTimeSample - engine.lastPageCheck);
    if (since > int32_t(session.pageCheckSeconds)) {
        engine.lastPageCheck = input.lastTimeSample;
        return true;
    }
    return false;
}

void announceRosterChange() {
    ChatEvent event;
    event.code = EV_ROSTER;
    event.fromNode = 0;
    event.target = TARGET_ALL;
    event.origin = ORIGIN_LOCAL;
    sendEvent(event);
}
