// The local keyboard: a terminal in raw mode feeding the key decoder.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/event_loop.h"
#include "platform/wait.h"
#include "platform/restore.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace {

// State of the attached terminal; the default value, with fd -1, means not attached. Attach and
// detach replace it whole, so settings that must outlive an attachment cannot be kept here.
struct Keyboard {
    int fd = -1;
    bool tty = false;
    bool raw = false;
    bool dead = false;  // the terminal went away (end of file, hang-up)
    // Filled only when tty is true, and the base from which makeRaw builds the raw mode.
    struct termios saved = {};
    KeyDecoder decoder;
    uint8_t lastScan = 0;
    int watchId = 0;
};
Keyboard kb;

// Keys from monitors; kept apart from the terminal's state, which attach and detach reset.
struct PushedKeys {
    uint16_t queue[KeyDecoder::QUEUE_SIZE] = {};
    size_t head = 0, count = 0;
};
PushedKeys pushed;

uint16_t takePushed() {
    uint16_t k = pushed.queue[pushed.head];
    pushed.head = (pushed.head + 1) % KeyDecoder::QUEUE_SIZE;
    --pushed.count;
    return k;
}

// Signal-safe.
void restoreHook() {
    // Checks raw because saved may be put back only while our own mode is in force. Unlike
    // restoreMode it leaves the flag as it is.
    if (kb.fd >= 0 && kb.tty && kb.raw) sysCalls().tcsetattr(kb.fd, TCSANOW, &kb.saved);
}

void makeRaw() {
    if (!kb.tty || kb.raw) return;
    struct termios t = kb.saved;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Without ISIG and IXON, Ctrl-C and Ctrl-S come in as bytes 0x03 and 0x13 for the decoder
    // instead of raising SIGINT or stopping output. Output flags are left alone.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    // A read returns as soon as one byte is there, with no timer between bytes.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (sysCalls().tcsetattr(kb.fd, TCSANOW, &t) == 0) kb.raw = true;
}

void restoreMode() {
    if (kb.tty && kb.raw) {
        sysCalls().tcsetattr(kb.fd, TCSANOW, &kb.saved);
        kb.raw = false;
    }
}

void markDead() {
    kb.dead = true;
    // A hung-up descriptor stays ready in poll, so watching it further would end each wait at
    // once.
    if (kb.watchId != 0) eventLoop().setFd(kb.watchId, -1);
}

// The keyboard's watch: bytes go into the decoder at once; its deadline delivers a lone ESC.
void keyboardReadable(int, short, void*) { keyboardPump(); }
// Keys already decoded are invisible to poll; this tells the wait loop about them.
bool keyBuffered(void*) { return kb.fd >= 0 && kb.decoder.hasKey(); }
int escDeadline(void*) { return keyboardTimeoutMs(); }

}  // namespace

bool keyboardAttach(int inFd) {
    // Tested before the old keyboard is detached, so a bad descriptor leaves the current
    // attachment untouched.
    if (inFd < 0 || sysCalls().fcntlInt(inFd, F_GETFD, 0) < 0) return false;
    if (kb.fd >= 0) keyboardDetach();
    waitLoopInstall();
    kb = Keyboard{};
    kb.fd = inFd;
    // Both calls must succeed: without saved settings there would be nothing to go back to, so the
    // descriptor is then read as it is.
    kb.tty = sysCalls().isatty(inFd) == 1 && sysCalls().tcgetattr(inFd, &kb.saved) == 0;
    kb.decoder.setUtf8(localeIsUtf8());
    // Registered before the mode changes; the hook does nothing until raw is set.
    restoreAdd(restoreHook);
    makeRaw();
    LoopWatch w;
    w.fd = inFd;
    w.events = POLLIN;
    w.group = LOOP_KEYBOARD;
    w.callback = keyboardReadable;
    w.pending = keyBuffered;
    w.deadline = escDeadline;
    kb.watchId = eventLoop().watch(w);
    return true;
}

void keyboardDetach() {
    if (kb.fd < 0) return;
    // Must come before kb is cleared, since it needs the descriptor and the saved settings.
    restoreMode();
    restoreRemove(restoreHook);
    if (kb.watchId != 0) eventLoop().unwatch(kb.watchId);
    kb = Keyboard{};
}

bool keyboardAttached() { return kb.fd >= 0; }

int keyboardFd() { return kb.fd >= 0 && !kb.dead ? kb.fd : -1; }

bool keyboardGone() { return kb.fd >= 0 && kb.dead; }

void keyboardPump() {
    if (kb.fd < 0) return;
    uint64_t now = monotonicMs();
    // Runs ahead of the dead check, so an ESC typed just before the hang-up still becomes a key.
    kb.decoder.tick(now);
    if (kb.dead) return;
    // Bounded, so that endless input cannot hold the caller here; an interrupted poll uses up a
    // round too.
    for (int round = 0; round < 16; ++round) {
        struct pollfd pfd = {kb.fd, POLLIN, 0};
        int r = sysCalls().poll(&pfd, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        if ((pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
        if (pfd.revents & POLLNVAL) {
            markDead();
            return;
        }
        // Read no more than the decoder can queue: what stays in the terminal is read once the
        // door has taken keys, so a paste is never cut short.
        uint8_t buf[256];
        size_t want = std::min(sizeof buf, kb.decoder.room());
        if (want == 0) return;
        ssize_t n = sysCalls().read(kb.fd, buf, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            markDead();
            return;
        }
        now = monotonicMs();
        for (ssize_t i = 0; i < n; ++i) kb.decoder.feed(buf[i], now);
        // A short read means the terminal is drained for now, which saves another poll.
        if (static_cast<size_t>(n) < want) return;
    }
}

int keyboardTimeoutMs() {
    if (kb.fd < 0) return -1;
    return kb.decoder.msUntilTimeout(monotonicMs());
}

bool keyboardPushKey(uint16_t key) {
    if (pushed.count >= KeyDecoder::QUEUE_SIZE) return false;
    // With head 250 and count 10 the key goes into slot 260 % 256 = 4.
    pushed.queue[(pushed.head + pushed.count) % KeyDecoder::QUEUE_SIZE] = key;
    ++pushed.count;
    return true;
}

size_t keyboardPushRoom() { return KeyDecoder::QUEUE_SIZE - pushed.count; }

int keyWaiting() {
    if (kb.fd < 0) return pushed.count > 0 ? 1 : 0;
    keyboardPump();
    return kb.decoder.hasKey() || pushed.count > 0 ? 1 : 0;
}

uint16_t readKey() {
    for (;;) {
        if (kb.fd >= 0) keyboardPump();
        if (kb.fd >= 0 && kb.decoder.hasKey()) {
            uint16_t k = kb.decoder.takeKey();
            kb.lastScan = static_cast<uint8_t>(k >> 8);
            return k;
        }
        if (pushed.count > 0) {
            uint16_t k = takePushed();
            kb.lastScan = static_cast<uint8_t>(k >> 8);
            return k;
        }
        if (kb.fd < 0) return 0;
        if (kb.dead || signalTerminate()) return 0;
        // Waking does not mean a key: half an escape sequence or a signal also ends the wait,
        // hence the loop.
        eventLoop().runOnce(-1, LOOP_KEYBOARD);
    }
}

bool keyboardWait(int timeoutMs) {
    if (pushed.count > 0) return true;
    if (kb.fd < 0) return false;
    // A dead terminal counts as an event, so the caller comes back and can notice it through
    // keyboardGone instead of waiting.
    if (kb.decoder.hasKey() || kb.dead) return true;
    return eventLoop().runOnce(timeoutMs, LOOP_KEYBOARD);
}

uint8_t lastScanCode() { return kb.lastScan; }

void keyboardSuspend() { restoreMode(); }

void keyboardResume() {
    if (kb.fd < 0) return;
    // Whatever the shell left set becomes the mode to restore later. Call this only after
    // keyboardSuspend, or the raw mode itself would be saved.
    if (kb.tty) sysCalls().tcgetattr(kb.fd, &kb.saved);
    makeRaw();
    kb.decoder.reset();
}
