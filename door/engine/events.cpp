// The chat's wait loop and the dispatch of keys and of other nodes' events.
#include "door/engine/events.h"

#include <cstdio>

#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/console/logs.h"
#include "door/console/sysop.h"
#include "door/engine/service.h"
#include "door/store/line_ring.h"
#include "door/store/notices.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/exchange.h"
#include "platform/idle.h"

namespace door::engine {

namespace {

// While the service is lost the client reconnects from inside its calls:
// poll it at this pace until the socket is back.
constexpr int RECONNECT_WAIT_MS = 1000;

// State of the wait loop; written here only.
struct EngineState {
    uint8_t lineInProgress = 0;
    uint32_t lastPageCheck = 0;
};
EngineState engine;
Hooks hooks;

// Line mode holds back everything from outside while a line is being typed.
bool holdingTraffic() { return engine.lineInProgress && toggles().lineMode(); }

// Blocks until something can bring work: a key, a byte of the caller, an
// event of the service (unless held back), a signal or the next timer.
void idleUntilWork() {
    const bool watchExchange = service().active && !holdingTraffic();
    terminal::ExtraTimer pageTimer{engine.lastPageCheck, config().pageCheckSeconds};
    const bool pageTimerRuns = config().pageCheckSeconds != 0 && !holdingTraffic();
    int timeoutMs = terminal::secondsToNextTimer(pageTimerRuns ? &pageTimer : nullptr) * 1000;
    if (service().active && exchangeFd() < 0 && timeoutMs > RECONNECT_WAIT_MS) timeoutMs = RECONNECT_WAIT_MS;
    waitForInput(timeoutMs, watchExchange);
}

bool acceptedHere(const ChatEvent& event) {
    if (event.target == TARGET_ALL || event.target == store::currentRoom().number) return true;
    return event.target == uint8_t(WHISPER_BASE + uint8_t(config().node)) &&
           !(store::ownNode().flags & NODE_NO_WHISPERS);
}

void dispatchBackspace(ChatEvent event) {
    if (terminal::lineLength() == 0) return;
    const bool commandLine = isCommandLine();
    terminal::showChar(KEY_BACKSPACE, event.fromNode);
    terminal::showChar(' ', event.fromNode);
    terminal::showChar(KEY_BACKSPACE, event.fromNode);
    if (!toggles().lineMode() && !commandLine) {
        event.code = KEY_BACKSPACE;
        sendEvent(event);
    }
}

void dispatchEnter(ChatEvent event) {
    const char* line = terminal::lineText();
    // Only this node's own Enter runs a command line: an Enter that another
    // node sent while this caller is half-way through a command ends the
    // screen line but never runs the caller's unfinished command.
    if (isCommandLine() && event.origin != ORIGIN_RECEIVED) {
        if (hooks.runCommand) hooks.runCommand(line);
    } else {
        const bool own =
            terminal::lineLength() != 0 && event.origin != ORIGIN_RECEIVED && event.fromNode != 0;
        if (toggles().transcript() && own) console::writeTranscript("%s> %s", store::ownNode().name, line);
        if (toggles().lineMode() && own)
            store::postLine(store::currentRoom().number, line);
        else
            sendEvent(event);
        terminal::showChar(KEY_ENTER, event.fromNode);
    }
    engine.lineInProgress = 0;
    terminal::forgetLastSource();
}

}  // namespace

void installHooks(const Hooks& installed) { hooks = installed; }

void resetEngine() { engine = EngineState{}; }

bool lineInProgress() { return engine.lineInProgress != 0; }

uint32_t lastPageCheck() { return engine.lastPageCheck; }

void ownLineFinished(const char* text, bool wordCarried) {
    if (toggles().lineMode()) {
        store::postLine(store::currentRoom().number, text);
        engine.lineInProgress = 0;
    }
    if (toggles().transcript()) {
        char name[NODE_NAME_SIZE + 1];
        snprintf(name, sizeof name, "%.*s", NODE_NAME_SIZE, store::ownNode().name);
        console::writeTranscript("%s> %s", name, text);
    }
    if (wordCarried) engine.lineInProgress = 1;
}

ChatEvent waitForEvent() {
    for (;;) {
        terminal::endIfCarrierLost(terminal::CarrierWatch::WaitLoop);
        if (!holdingTraffic() && pageCheckDue() && hooks.checkPages) hooks.checkPages();
        if (terminal::pollInput()) {
            ChatEvent event = console::readKeyEvent();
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
        }
        idleUntilWork();
    }
}

void dispatchEvent(ChatEvent event) {
    const uint8_t code = event.code;
    // A character above 0x7F: typed on this node's line or keyboard, or received under its code.
    const bool typedHere = event.origin == ORIGIN_REMOTE || event.origin == ORIGIN_LOCAL;
    const uint8_t high = typedHere ? (highCharCode(code) != 0 ? code : 0)
                                   : (event.origin == ORIGIN_RECEIVED ? highCharOfCode(code) : 0);
    if (high != 0) {
        terminal::showChar(high, event.fromNode);
        if (typedHere && !toggles().lineMode() && !isCommandLine()) {
            event.code = highCharCode(high);
            sendEvent(event);
        }
        return;
    }
    if (code >= 0x20 && code <= 0x7F) {
        terminal::showChar(code, event.fromNode);
        if (!toggles().lineMode() && !isCommandLine()) sendEvent(event);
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
        if (store::showPostedLine(event) == store::PostedLine::Expelled && hooks.expelled) hooks.expelled();
        return;
    }
    if (code >= EV_ROSTER && code <= EV_NOTICE_LAST) store::handleNotice(event);
}

bool isCommandLine() { return terminal::lineLength() != 0 && terminal::lineText()[0] == '/'; }

bool pageCheckDue() {
    if (config().pageCheckSeconds == 0) return false;
    const int32_t since = int32_t(terminal::lastTimeSample() - engine.lastPageCheck);
    if (since > int32_t(config().pageCheckSeconds)) {
        engine.lastPageCheck = terminal::lastTimeSample();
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

}  // namespace door::engine
