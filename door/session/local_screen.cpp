// The door's local screen: the sysop's terminal when there is one, else a
// plain-text copy of it in the node directory.
//
// The local screen. The console is a model of a PC text screen that exists
// from the first step; the door shows it on a real terminal only when one is
// the sysop's:
//   - GBNET_CONSOLE, when set, decides: "fd:<n>" an inherited descriptor,
//     "none" no terminal, anything else a terminal device path;
//   - otherwise, when the session cannot have its caller on the standard
//     input/output (a caller named with &, or a P whose line is set to
//     something else, or no argument at all: the usage is shown) and standard
//     input and output are a terminal, that terminal is the local screen and
//     keyboard. A door started the way a BBS starts it (Y, O, a drop file's
//     path, a lone node number, DOOR32.SYS) or with no port named never takes
//     its standard input/output for the sysop's: it may be the caller's line;
//   - otherwise the door runs headless. The caller's line may be the standard
//     input/output, so the local screen is never drawn there. What the local
//     screen shows is mirrored, as plain text, to the file GBNT!LCL.<node> in
//     the node directory, so the sysop can still follow the node (tail -f).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/env.h"
#include "common/version.h"
#include "door/base/config.h"
#include "door/console/sysop.h"
#include "door/session/options.h"
#include "door/session/session_internal.h"
#include "platform/caller_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/line_transport.h"
#include "platform/shared_files.h"

namespace door::session {
namespace {

// The headless door's copy of its local screen. Bytes gather in a buffer and go to the file in
// one write from the wait loop's before-sleep hook, at most once every MIRROR_INTERVAL_MS (or when
// the buffer is full): a fast typist's keystrokes cost no write each, and the copy still follows
// the screen within a quarter of a second. Nothing is written while the screen is unchanged. A
// deadline wakes the loop when shown bytes have waited their interval out, so its next sleep
// writes them.
constexpr uint64_t MIRROR_INTERVAL_MS = 250;
// Its group: a bit of its own (the monitor socket has 0x20); served by the idle wait only.
constexpr unsigned LOOP_MIRROR = 0x40;

struct LocalMirror {
    int fd = -1;
    bool final = false;        // opened under the node's final number
    char pending[16384] = {};  // shown but not yet written (before the file is named: all of it)
    size_t pendingLength = 0;
    uint64_t lastWriteMs = 0;
    int hook = 0;
    int watch = 0;
};
LocalMirror mirror;
bool headless = false;

void writeMirror() {
    if (mirror.fd < 0 || mirror.pendingLength == 0) return;
    writeAll(mirror.fd, mirror.pending, mirror.pendingLength);
    mirror.pendingLength = 0;
    mirror.lastWriteMs = monotonicMs();
}

// The before-sleep hook: the shown bytes, once their interval since the last write is over.
void flushMirror(void*) {
    if (mirror.fd < 0 || mirror.pendingLength == 0) return;
    if (monotonicMs() - mirror.lastWriteMs < MIRROR_INTERVAL_MS) return;
    writeMirror();
}

int mirrorDeadline(void*) {
    if (mirror.fd < 0 || mirror.pendingLength == 0) return -1;
    const uint64_t since = monotonicMs() - mirror.lastWriteMs;
    return since >= MIRROR_INTERVAL_MS ? 0 : int(MIRROR_INTERVAL_MS - since);
}

// The deadline only wakes the loop; its before-sleep hook then writes.
void mirrorDue(int, short, void*) {}

void mirrorByte(uint8_t byte, void*) {
    // Only the chat window is mirrored: the status lines are redrawn in place
    // every half minute and would only clutter the file.
    if (console::inStatusWindow() || byte == '\r') return;
    if (mirror.pendingLength == sizeof mirror.pending) writeMirror();
    if (mirror.pendingLength < sizeof mirror.pending) mirror.pending[mirror.pendingLength++] = char(byte);
}

}  // namespace

// Opens the mirror file once the node number is known for good (final) or,
// on an early failure, under the number known so far (then appended to, so a
// wrong guess never wipes another node's file).
void openMirror(bool final) {
    if (!headless || mirror.fd >= 0) return;
    // Before the options are read the directory is the variable's, of any length: never cut.
    const std::string dir =
        config().nodePath[0] ? std::string(config().nodePath) : directoryFromEnv("G!NODE");
    const std::string path = dir + "GBNT!LCL." + std::to_string(unsigned(config().node));
    mirror.fd = final ? createReplacing(path.c_str(), 0600) : openAppend(path.c_str(), 0600);
    mirror.final = final;
    if (mirror.fd < 0) return;
    writeMirror();
    if (mirror.hook == 0) mirror.hook = eventLoop().addBeforeSleep(flushMirror, nullptr);
    if (mirror.watch == 0) {
        LoopWatch watch;
        watch.group = LOOP_MIRROR;
        watch.callback = mirrorDue;
        watch.deadline = mirrorDeadline;
        mirror.watch = eventLoop().watch(watch);
    }
}

void closeMirror() {
    consoleSetSink(nullptr, nullptr);
    if (mirror.hook != 0) eventLoop().removeBeforeSleep(mirror.hook);
    if (mirror.watch != 0) eventLoop().unwatch(mirror.watch);
    mirror.hook = mirror.watch = 0;
    writeMirror();
    if (mirror.fd >= 0) closeHandle(mirror.fd);
    mirror.fd = -1;
}

namespace {

// True when the line of the port (0 = COM1) would be this process's standard
// input or output.
bool lineIsOurStdio(unsigned port) { return lineSettingIsStdio(int(port)); }

}  // namespace

// Whether the options could bring a remote caller whose line is the standard
// input/output (the port may still turn out to be unused: local callers on a
// BBS node come with a port and no speed). The caller's keys must never reach
// the sysop's, so anything but a plainly local setup counts.
bool stdioMayBeCaller(int argc, char** argv) {
    if (argc < 2) return false;  // nothing to run: only the usage is shown
    uint16_t portValue = 0;
    bool dropFile = false;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || *argument == '\0') continue;
        if (isBbsLaunchArgument(argument)) return true;
        switch (argument[0]) {
        case 'P':
        case 'p':
            portValue = uint16_t(decimalValue(argument + 1));
            break;
        case 'Y':
        case 'y':
        case 'O':
        case 'o':
            dropFile = true;
            break;
        case '&':
            named = argument[1] != '\0';
            break;
        default:
            break;
        }
    }
    if (named) return false;
    if (dropFile) return true;
    return portValue == 0 || lineIsOurStdio(unsigned(portValue - 1));
}

namespace {

bool attachTerminal(int inFd, int outFd) {
    if (!consoleAttach(outFd)) return false;
    keyboardAttach(inFd);
    return true;
}

}  // namespace

void attachLocalTerminal(int argc, char** argv) {
    const char* choice = getenv("GBNET_CONSOLE");
    bool attached = false;
    if (choice != nullptr && *choice != '\0') {
        if (strcmp(choice, "none") == 0) {
            attached = false;
        } else if (strncmp(choice, "fd:", 3) == 0) {
            const int fd = atoi(choice + 3);
            attached = fd >= 0 && attachTerminal(fd, fd);
        } else {
            const int fd = openTerminal(choice);
            attached = fd >= 0 && attachTerminal(fd, fd);
            if (!attached && fd >= 0) closeHandle(fd);
        }
    } else if (!stdioMayBeCaller(argc, argv) && isTerminal(0) && isTerminal(1)) {
        attached = attachTerminal(0, 1);
    }
    headless = !attached;
    if (headless) consoleSetSink(mirrorByte, nullptr);
}

bool localScreenHeadless() { return headless; }

void resetLocalScreen() {
    if (mirror.hook != 0) eventLoop().removeBeforeSleep(mirror.hook);
    if (mirror.watch != 0) eventLoop().unwatch(mirror.watch);
    if (mirror.fd >= 0) closeHandle(mirror.fd);
    if (headless) consoleSetSink(nullptr, nullptr);
    mirror.fd = -1;
    mirror.final = false;
    mirror.pendingLength = 0;
    mirror.lastWriteMs = 0;
    mirror.hook = mirror.watch = 0;
    headless = false;
}

namespace {

bool utf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0')
            return strstr(value, "UTF-8") != nullptr || strstr(value, "utf8") != nullptr ||
                   strstr(value, "utf-8") != nullptr || strstr(value, "UTF8") != nullptr;
    }
    return false;
}

}  // namespace

// After the terminal is given back, its normal screen shows what the door's
// local screen showed last (as a DOS screen keeps it), so the sysop can read
// start-up messages and the end of the config().
void leaveScreenOnTerminal() {
    const int fd = consoleFd();
    consoleFlush();
    consoleDetach();
    keyboardDetach();
    if (fd < 0) return;
    int last = 0;
    char row[CONSOLE_WIDTH + 1];
    for (int r = 1; r <= consoleHeight(); ++r)
        if (consoleRowText(r, row, sizeof row) > 0) last = r;
    const bool utf8 = utf8Locale();
    // The banner may have scrolled away (the usage fills the window): it heads the text again.
    char first[CONSOLE_WIDTH + 1];
    const size_t firstLength = consoleRowText(1, first, sizeof first);
    first[firstLength < sizeof first ? firstLength : sizeof first - 1] = '\0';
    if (strstr(first, " Gabblenet! Version") != first) {
        char banner[64];
        const int n = snprintf(banner, sizeof banner, " Gabblenet! Version %s\n", DOOR_VERSION);
        if (n > 0) writeAll(fd, banner, size_t(n));
    }
    for (int r = 1; r <= last; ++r) {
        const size_t length = consoleRowText(r, row, sizeof row);
        char text[CONSOLE_WIDTH * 4 + 2];
        size_t n = 0;
        for (size_t i = 0; i < length; ++i) {
            const uint8_t byte = uint8_t(row[i]);
            if (utf8 && (byte >= 0x80 || byte < 0x20)) {
                n += cp437ToUtf8(byte, text + n);
            } else {
                text[n++] = char(byte < 0x20 ? ' ' : byte);
            }
        }
        text[n++] = '\n';
        writeAll(fd, text, n);
    }
}

}  // namespace door::session
