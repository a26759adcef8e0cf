// The door's idle wait: everything that can bring work, plus the signals, in one turn of the node's
// wait loop (event_loop.h).
#pragma once

#include <cstdint>

enum : int {
    IDLE_TIMEOUT = 0,
    IDLE_LINE = 0x01,      // the caller's line has a byte (or hung up)
    IDLE_KEYBOARD = 0x02,  // a local key is waiting
    IDLE_EXCHANGE = 0x04,  // the exchange service has something
    IDLE_SIGNAL = 0x08,    // SIGTERM, SIGHUP or SIGINT arrived
};

// A thin layer over the node's wait loop (event_loop.h), whose watches are the line, the keyboard,
// the exchange socket and the signal pipe, and whose before-sleep hooks flush the line and the
// console. Flushes queued output (lineFlush, consoleFlush), then blocks until the caller's line (when open),
// the local keyboard (when attached), the exchange socket (only with watchExchange) or a signal has
// something, or timeoutMs passed (negative: no limit). Returns at once when a key or a line byte is
// already buffered. A pending lone ESC caps the wait so that it is delivered on time. Result: the
// IDLE_* bits of what is ready, IDLE_TIMEOUT (0) when the time ran out.
int waitForInput(int timeoutMs, bool watchExchange);

// The wait loop's watch of the exchange socket (0 before the first wait).
int idleExchangeWatch();

// Sets up the node's wait loop once: the signals (below) and the before-sleep hooks, the line's
// flush first, then the console's. Called by the open/attach functions and the waits.
void waitLoopInstall();

// Installs the handlers for SIGTERM, SIGINT, SIGHUP (flags + wake-up of the idle wait), SIGWINCH,
// SIGPIPE (ignored) and the fatal signals (terminal restored, then the default action). Called by
// the attach/open functions and the idle wait; safe to call again.
void signalsInstall();
// SIGTERM or SIGINT arrived (the door ends in order).
bool signalTerminate();
// SIGHUP arrived (the door counts it as carrier loss).
bool signalHangup();
// Clears both flags (tests).
void signalsClear();
