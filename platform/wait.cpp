// The idle wait: what is ready now, else one turn of the node's wait loop, until something is or
// the time runs out.
#include "platform/wait.h"

#include "platform/caller_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/exchange.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {
bool terminateReported = false;
bool hangupReported = false;
bool lineDownReported = false;
bool keyboardDownReported = false;

bool hooksInstalled = false;
int exchangeWatch = 0;
bool exchangeReady = false;

void flushLine(void*) { lineFlush(); }
void flushConsole(void*) { consoleFlush(); }

// The exchange socket is read by the door's poll of the service, not here: the wait only reports
// that the service has something (or went away).
void exchangeReadable(int, short, void*) { exchangeReady = true; }
bool exchangeHasEvent(void*) { return exchangePending(); }

}  // namespace

void waitLoopInstall() {
    signalsInstall();
    if (hooksInstalled) return;
    hooksInstalled = true;
    eventLoop().addBeforeSleep(flushLine, nullptr);
    eventLoop().addBeforeSleep(flushConsole, nullptr);
    LoopWatch w;
    w.events = POLLIN;
    w.group = LOOP_EXCHANGE;
    w.callback = exchangeReadable;
    w.pending = exchangeHasEvent;
    exchangeWatch = eventLoop().watch(w);
}

int idleExchangeWatch() { return exchangeWatch; }

int waitForInput(int timeoutMs, bool watchExchange) {
    waitLoopInstall();
    // Taken at the first turn that waits: a wait that finds something ready at once reads no clock.
    uint64_t start = 0;
    bool started = false;
    for (;;) {
        int ready = 0;
        if (keyWaiting()) ready |= IDLE_KEYBOARD;
        if (!keyboardGone()) {
            keyboardDownReported = false;
        } else if (!keyboardDownReported) {
            keyboardDownReported = true;  // the local terminal going away is news once
            ready |= IDLE_KEYBOARD;
        }
        if (portOpen()) {
            if (byteWaiting()) ready |= IDLE_LINE;
            if (carrierDetect() != 0) {
                lineDownReported = false;
            } else if (!lineDownReported) {
                lineDownReported = true;  // a hang-up is news once
                ready |= IDLE_LINE;
            }
        }
        if (watchExchange && (exchangePending() || exchangeReady)) ready |= IDLE_EXCHANGE;
        exchangeReady = false;
        if (signalTerminate() && !terminateReported) {
            terminateReported = true;
            ready |= IDLE_SIGNAL;
        }
        if (signalHangup() && !hangupReported) {
            hangupReported = true;
            ready |= IDLE_SIGNAL;
        }
        if (!signalTerminate()) terminateReported = false;
        if (!signalHangup()) hangupReported = false;
        if (ready != 0) return ready;

        int wait = -1;
        if (timeoutMs >= 0) {
            const uint64_t now = monotonicMs();
            if (!started) {
                start = now;
                started = true;
            }
            uint64_t elapsed = now - start;
            if (elapsed >= static_cast<uint64_t>(timeoutMs)) {
                // No turn of the loop, so no before-sleep hooks: what is queued goes out here.
                lineFlush();
                consoleFlush();
                return IDLE_TIMEOUT;
            }
            wait = static_cast<int>(static_cast<uint64_t>(timeoutMs) - elapsed);
        }
        // The socket may have changed with a reconnect: ask for it before each turn.
        eventLoop().setFd(exchangeWatch, exchangeFd());
        // Every watch but the exchange's when it is not wanted and the short waits' own: watches
        // added later (a monitor socket) are served here without this wait knowing them.
        unsigned groups =
            LOOP_ALL & ~LOOP_ONE_SHOT & ~(watchExchange ? 0u : static_cast<unsigned>(LOOP_EXCHANGE));
        // Line bytes and keys are taken by the watches; the next pass looks at them (a partial
        // escape sequence from the keyboard is no key yet; its deadline brings the lone ESC).
        eventLoop().runOnce(wait, groups);
    }
}
