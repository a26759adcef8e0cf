// Drawing the screen model on a real terminal, tmux-style: a shadow copy of what the terminal
// shows, and at each flush only the cells that differ are sent.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_model.h"
#include "platform/console_term.h"
#include "platform/cp437.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/restore.h"
#include "platform/signals.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

// Switches to the alternate screen and turns automatic wrapping off, so that a glyph in the last
// column cannot move the terminal on to another row. kLeave undoes both and shows the cursor,
// which a flush may have hidden.
const char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
const char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Indexed by PC colour: ANSI has red and blue the other way round, so 1 becomes 4 and 4 becomes 1.
const char kAnsiDigits[] = "04261537";

struct Terminal {
    int fd = -1;
    int rows = 0;
    int cols = 0;
    bool utf8 = false;
    bool suspended = false;
    std::vector<ConsoleCell> shadow;  // what the terminal shows; ch 0 with attr 0xFF = unknown
    int shadowRows = 0;
    std::string out;
    int cursorRow = 0, cursorCol = 0;  // last cursor position sent
};
Terminal term;

void writeRaw(int fd, const char* p, size_t n) { writeAll(fd, p, n); }

// Signal-safe: only write().
void restoreHook() {
    if (term.fd >= 0 && !term.suspended) writeRaw(term.fd, kLeave, sizeof kLeave - 1);
}

void querySize() {
    struct winsize ws = {};
    if (sysCalls().ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term.rows = ws.ws_row;
        term.cols = ws.ws_col;
    } else {
        // Output that reports no size, such as a pipe, is taken to be as large as the model, so
        // nothing is cropped.
        term.rows = consoleModel().height();
        term.cols = CONSOLE_WIDTH;
    }
}

void forgetShadow() {
    term.shadowRows = consoleModel().height();
    term.shadow.assign(static_cast<size_t>(term.shadowRows) * CONSOLE_WIDTH, ConsoleCell{0, 0xFF});
    term.cursorRow = term.cursorCol = 0;
    // consoleFlush passes over clean rows before it looks at the shadow, so forgetting the shadow
    // alone would not redraw them.
    consoleModel().markAllDirty();
}

void appendSgr(uint8_t attr) {
    char buf[32];
    int fg = attr & 7, bg = (attr >> 4) & 7;
    // The leading 0 ends an earlier blink. Attribute 0x1E has foreground 6, bright, and background
    // 1, which gives 0;93;44.
    snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", ((attr & 8) ? 90 : 30) + (kAnsiDigits[fg] - '0'),
             40 + (kAnsiDigits[bg] - '0'), (attr & 0x80) ? ";5" : "");
    term.out += buf;
}

void appendGlyph(uint8_t ch) {
    if (term.utf8) {
        char buf[4];
        size_t n = cp437ToUtf8(ch, buf);
        term.out.append(buf, n);
    } else if (ch < 0x20 || ch == 0x7F) {
        // Sent raw, a control byte could act on the terminal instead of showing a glyph.
        term.out += ch == 0 ? ' ' : '?';
    } else {
        term.out += static_cast<char>(ch);
    }
}

// False when the terminal is gone.
bool sendOut() {
    const char* p = term.out.data();
    size_t n = term.out.size();
    while (n > 0) {
        ssize_t w = sysCalls().write(term.fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                if (waitDescriptor(term.fd, POLLOUT, 1000) == 0) break;
                continue;
            }
            term.out.clear();
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    term.out.clear();
    return true;
}

}  // namespace

int consoleTermRows() { return term.fd >= 0 ? term.rows : 0; }

bool consoleAttach(int outFd) {
    // The new descriptor is tested before the old terminal is let go, so a bad one leaves the
    // present attachment untouched.
    if (outFd < 0 || sysCalls().fcntlInt(outFd, F_GETFD, 0) < 0) return false;
    if (term.fd >= 0) consoleDetach();
    waitLoopInstall();
    term = Terminal{};
    term.fd = outFd;
    term.utf8 = localeIsUtf8();
    querySize();
    // The height follows only a real terminal, and only when none is forced. This comes before
    // forgetShadow, which sizes the shadow by the model.
    if (sysCalls().isatty(outFd) == 1 && consoleForcedHeight() == 0) consoleModel().resize(term.rows);
    // Registered before kEnter goes out, so that the hook is already in place once the terminal's
    // state changes.
    restoreAdd(restoreHook);
    writeRaw(term.fd, kEnter, sizeof kEnter - 1);
    forgetShadow();
    consoleFlush();
    return true;
}

void consoleDetach() {
    if (term.fd < 0) return;
    if (!term.suspended) writeRaw(term.fd, kLeave, sizeof kLeave - 1);
    restoreRemove(restoreHook);
    term = Terminal{};
}

bool consoleAttached() { return term.fd >= 0; }

int consoleFd() { return term.fd; }

void consoleSuspend() {
    if (term.fd < 0 || term.suspended) return;
    consoleFlush();
    writeRaw(term.fd, kLeave, sizeof kLeave - 1);
    // While this is set consoleFlush draws nothing, and neither restoreHook nor consoleDetach
    // sends kLeave a second time.
    term.suspended = true;
}

void consoleResume() {
    if (term.fd < 0 || !term.suspended) return;
    // Cleared first, as the consoleFlush below would otherwise return at once. The size is asked
    // again since it may have changed meanwhile.
    term.suspended = false;
    querySize();
    writeRaw(term.fd, kEnter, sizeof kEnter - 1);
    forgetShadow();
    consoleFlush();
}

void consoleFlush() {
    if (term.fd < 0 || term.suspended) return;
    ScreenModel& m = consoleModel();
    if (signalTakeResize()) {
        querySize();
        term.out += "\x1b[0m\x1b[2J";
        forgetShadow();
    }
    // The shadow is indexed by model rows, so it must match the model's height before the loop
    // reads it.
    if (term.shadowRows != m.height()) forgetShadow();
    int rows = m.height() < term.rows ? m.height() : term.rows;
    int cols = CONSOLE_WIDTH < term.cols ? CONSOLE_WIDTH : term.cols;
    int curAttr = -1;
    int atRow = -1, atCol = -1;  // where the terminal cursor is after our output
    for (int r = 1; r <= rows; ++r) {
        if (!m.rowDirty(r)) continue;
        for (int c = 1; c <= cols; ++c) {
            ConsoleCell cell = m.cell(c, r);
            ConsoleCell& shown = term.shadow[(r - 1) * CONSOLE_WIDTH + (c - 1)];
            if (shown.ch == cell.ch && shown.attr == cell.attr) continue;
            // Neighbouring cells need no cursor move: changes in columns 5 to 7 send one move to
            // column 5, and a gap after them sends another.
            if (atRow != r || atCol != c) {
                char buf[32];
                snprintf(buf, sizeof buf, "\x1b[%d;%dH", r, c);
                term.out += buf;
            }
            // The starting value -1 equals no attribute, so the first cell sent in a flush sets
            // its colours.
            if (curAttr != cell.attr) {
                appendSgr(cell.attr);
                curAttr = cell.attr;
            }
            appendGlyph(cell.ch);
            shown = cell;
            atRow = r;
            atCol = c + 1;
        }
    }
    // This also clears rows below the terminal's last one; after a resize forgetShadow marks them
    // dirty again.
    m.clearDirty();
    int cr = m.cursorRow(), cc = m.cursorCol();
    // After forgetShadow the remembered position is 0,0, which no 1-based cursor has, so the
    // position is sent again.
    if (term.out.empty() && cr == term.cursorRow && cc == term.cursorCol) return;
    term.cursorRow = cr;
    term.cursorCol = cc;
    if (cr <= term.rows && cc <= term.cols) {
        char buf[32];
        snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[?25h", cr, cc);
        term.out += buf;
    } else {
        term.out += "\x1b[?25l";
    }
    // Unlike in consoleDetach, kLeave is not sent, since writing has just failed.
    if (!sendOut()) {
        // The terminal went away: carry on headless.
        restoreRemove(restoreHook);
        term = Terminal{};
    }
}
