/*
 * Turns asynchronous signals into flags that ordinary code can poll. The handler for the non-fatal
 * signals sets a flag and writes one byte to a self-pipe, whose read end is a watch of the event
 * loop, so a sleeping wait returns and the flags get looked at. Fatal signals go another way: the
 * registered restores run, then the signal is raised again with its default action.
 */
#include "platform/signals.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "platform/event_loop.h"
#include "platform/restore.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

volatile sig_atomic_t terminateFlag = 0;
volatile sig_atomic_t hangupFlag = 0;
volatile sig_atomic_t resizeFlag = 0;
int wakePipe[2] = {-1, -1};
bool installed = false;

void wake() {
    if (wakePipe[1] >= 0) {
        // The handler may interrupt code that is about to look at errno, so a failed write must
        // not change it.
        int saved = errno;
        char b = 1;
        // A full pipe drops the byte, which costs nothing: the pipe is readable already.
        ssize_t r = sysCalls().write(wakePipe[1], &b, 1);
        (void)r;
        errno = saved;
    }
}

void onSignal(int sig) {
    if (sig == SIGHUP)
        hangupFlag = 1;
    else if (sig == SIGWINCH)
        resizeFlag = 1;
    else
        terminateFlag = 1;
    wake();
}

void handle(int sig, void (*fn)(int), int flags) {
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sysCalls().sigaction(sig, &sa, nullptr);
}

void onFatal(int sig) {
    restoreRunAll();
    // The signal is blocked while its own handler runs, so the raise takes effect, with the
    // default action, once the handler returns.
    handle(sig, SIG_DFL, 0);
    sysCalls().raise(sig);
}

// The self-pipe's watch: the flags tell what came, the bytes only wake the wait.
void wakeReadable(int, short, void*) { signalDrainWake(); }

}  // namespace

void signalsInstall() {
    if (installed) return;
    installed = true;
    if (sysCalls().pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    if (wakePipe[0] >= 0) {
        LoopWatch w;
        w.fd = wakePipe[0];
        w.events = POLLIN;
        w.group = LOOP_SIGNAL | LOOP_ALWAYS;
        w.callback = wakeReadable;
        eventLoop().watch(w);
    }
    handle(SIGTERM, onSignal, SA_RESTART);
    handle(SIGINT, onSignal, SA_RESTART);
    handle(SIGHUP, onSignal, SA_RESTART);
    handle(SIGWINCH, onSignal, SA_RESTART);
    handle(SIGPIPE, SIG_IGN, 0);
    // Sanitizer builds report these themselves; keep their handlers.
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
    for (int sig : fatal) {
        struct sigaction old = {};
        sysCalls().sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_DFL) handle(sig, onFatal, SA_RESETHAND);
    }
}

bool signalTerminate() { return terminateFlag != 0; }

bool signalHangup() { return hangupFlag != 0; }

void signalsClear() {
    terminateFlag = 0;
    hangupFlag = 0;
}

void signalDrainWake() {
    if (wakePipe[0] < 0) return;
    char buf[64];
    // Ends when the empty pipe gives EAGAIN; without O_NONBLOCK the last read would hang.
    while (sysCalls().read(wakePipe[0], buf, sizeof buf) > 0) {}
}

bool signalTakeResize() {
    if (!resizeFlag) return false;
    // Cleared before the caller acts, so a resize that comes meanwhile is reported again.
    resizeFlag = 0;
    return true;
}
