// The idle wait: flush what is queued, then sleep in poll() until something can be done.
#include "platform/idle.h"

#include <poll.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exchange.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {
bool terminateReported = false;
bool hangupReported = false;
bool lineDownReported = false;
bool keyboardDownReported = false;
}  // namespace

int waitForInput(int timeoutMs, bool watchExchange) {
    signalsInstall();
    uint64_t start = monotonicMs();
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
        if (watchExchange && exchangePending()) ready |= IDLE_EXCHANGE;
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
            uint64_t elapsed = monotonicMs() - start;
            if (elapsed >= static_cast<uint64_t>(timeoutMs)) return IDLE_TIMEOUT;
            wait = static_cast<int>(static_cast<uint64_t>(timeoutMs) - elapsed);
        }
        int esc = keyboardTimeoutMs();
        if (esc >= 0 && (wait < 0 || esc < wait)) wait = esc;

        lineFlush();
        consoleFlush();

        struct pollfd pfds[4];
        nfds_t n = 0;
        int lfd = lineFd(), kfd = keyboardFd(), xfd = watchExchange ? exchangeFd() : -1;
        int wfd = signalWakeFd();
        int lineAt = -1, keyAt = -1, exAt = -1, wakeAt = -1;
        if (lfd >= 0) {
            lineAt = static_cast<int>(n);
            pfds[n++] = {lfd, POLLIN, 0};
        }
        if (kfd >= 0 && kfd != lfd) {
            keyAt = static_cast<int>(n);
            pfds[n++] = {kfd, POLLIN, 0};
        }
        if (xfd >= 0) {
            exAt = static_cast<int>(n);
            pfds[n++] = {xfd, POLLIN, 0};
        }
        if (wfd >= 0) {
            wakeAt = static_cast<int>(n);
            pfds[n++] = {wfd, POLLIN, 0};
        }
        int r = poll(pfds, n, wait);
        if (r < 0 && errno != EINTR) return IDLE_TIMEOUT;
        if (r <= 0) continue;
        if (wakeAt >= 0 && pfds[wakeAt].revents) signalDrainWake();
        if (exAt >= 0 && pfds[exAt].revents) return IDLE_EXCHANGE;
        // Line and keyboard bytes are looked at by the next pass (a partial escape sequence from
        // the keyboard is no key yet).
        (void)lineAt;
        (void)keyAt;
    }
}
