// The door's entry: start-up in its fixed order, one chat session, and the
// shutdown that undoes it, with the exit code the BBS sees for every way out.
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

#include "door/session/session.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/version.h"
#include "door/actions/actions.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/bbs/nodeinfo.h"
#include "door/bbs/paging.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/console/logs.h"
#include "door/console/remote_console.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/engine/service.h"
#include "door/profile/alias.h"
#include "door/profile/editor.h"
#include "door/profile/look.h"
#include "door/profile/questionnaire.h"
#include "door/session/dropfiles.h"
#include "door/session/options.h"
#include "door/store/notices.h"
#include "door/store/store.h"
#include "door/terminal/display.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/terminal_hooks.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/event_loop.h"
#include "platform/caller_line.h"
#include "platform/host.h"
#include "platform/wait.h"
#include "platform/keyboard.h"
#include "platform/shared_files.h"
#include "platform/line_transport.h"

namespace door::session {

using namespace terminal;
namespace {

constexpr uint8_t ATTR_STATUS = 0x70;
constexpr uint8_t ATTR_NORMAL = 0x0F;
constexpr uint8_t ATTR_SIGNED_OFF = 0x15;

// ---- the local terminal ----------------------------------------------------

// The headless door's copy of its local screen. Bytes gather in a buffer and go to the file in
// one write from the wait loop's before-sleep hook (or when the buffer is full): one write per
// pass of the loop, never one per byte on the chat's hot path.
struct LocalMirror {
    int fd = -1;
    bool final = false;        // opened under the node's final number
    char pending[16384] = {};  // shown but not yet written (before the file is named: all of it)
    size_t pendingLength = 0;
    int hook = 0;
};
LocalMirror mirror;
bool headless = false;

void flushMirror(void* = nullptr) {
    if (mirror.fd < 0 || mirror.pendingLength == 0) return;
    writeAll(mirror.fd, mirror.pending, mirror.pendingLength);
    mirror.pendingLength = 0;
}

void mirrorByte(uint8_t byte, void*) {
    // Only the chat window is mirrored: the status lines are redrawn in place
    // every half minute and would only clutter the file.
    if (console::inStatusWindow() || byte == '\r') return;
    if (mirror.pendingLength == sizeof mirror.pending) flushMirror();
    if (mirror.pendingLength < sizeof mirror.pending) mirror.pending[mirror.pendingLength++] = char(byte);
}

// Opens the mirror file once the node number is known for good (final) or,
// on an early failure, under the number known so far (then appended to, so a
// wrong guess never wipes another node's file).
void openMirror(bool final) {
    if (!headless || mirror.fd >= 0) return;
    char path[PATH_FIELD + 24];
    std::string dir = config().nodePath[0] ? std::string(config().nodePath) : directoryFromEnv("G!NODE");
    snprintf(path, sizeof path, "%sGBNT!LCL.%u", dir.c_str(), unsigned(config().node));
    mirror.fd = final ? createReplacing(path, 0600) : openAppend(path, 0600);
    mirror.final = final;
    if (mirror.fd < 0) return;
    flushMirror();
    if (mirror.hook == 0) mirror.hook = eventLoop().addBeforeSleep(flushMirror, nullptr);
}

void closeMirror() {
    consoleSetSink(nullptr, nullptr);
    if (mirror.hook != 0) eventLoop().removeBeforeSleep(mirror.hook);
    mirror.hook = 0;
    flushMirror();
    if (mirror.fd >= 0) closeHandle(mirror.fd);
    mirror.fd = -1;
}

// True when the line of the port (0 = COM1) would be this process's standard
// input or output.
bool lineIsOurStdio(unsigned port) { return lineSettingIsStdio(int(port)); }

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

bool attachTerminal(int inFd, int outFd) {
    if (!consoleAttach(outFd)) return false;
    keyboardAttach(inFd);
    return true;
}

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

bool utf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0')
            return strstr(value, "UTF-8") != nullptr || strstr(value, "utf8") != nullptr ||
                   strstr(value, "utf-8") != nullptr || strstr(value, "UTF8") != nullptr;
    }
    return false;
}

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

// ---- the BBS, the caller's character set, failures ------------------------------

// Remote Access or another BBS: GBNET_BBS=RA or =other says; else a drop file read without a
// USERON.BBS beside it is another BBS's.
void decideBbsKind() {
    const char* kind = getenv("GBNET_BBS");
    Config& c = startupConfig();
    const bool dropFileRead = c.useDoorSys || c.useDorinfo || c.dropKind == DropKind::Door32;
    if (store::ownNode().name[0] != '\0') {
        c.withoutRa = 0;  // a caller named with &: neither
    } else if (kind != nullptr && strcasecmp(kind, "other") == 0) {
        c.withoutRa = 1;
    } else if (kind != nullptr && strcasecmp(kind, "ra") == 0) {
        c.withoutRa = 0;
    } else {
        char path[PATH_FIELD + NODE_FILE_FIELD];
        snprintf(path, sizeof path, "%s%s", c.nodePath, c.nodeFileName);
        c.withoutRa = dropFileRead && !dosExists(path);
    }
    // Remote Access's setups page display files by the local screen, as they always have.
    if (!c.withoutRa && !c.bbsLaunch) c.callerRows = 0;
}

// Asks the caller's terminal whether it shows UTF-8: a character of two UTF-8 bytes between two
// cursor-position requests moves the cursor one column on a UTF-8 terminal and two on a CP437
// one. A terminal that answers nothing in time is taken as CP437.
constexpr int PROBE_WAIT_MS = 1500;

// Reads one cursor-position report "ESC [ row ; col R"; false when none came in time.
bool readCursorReport(int waitMs, int& row, int& column) {
    int state = 0;
    row = column = 0;
    for (int guard = 0; guard < 64; ++guard) {
        const int byte = receiveByteWithin(waitMs);
        if (byte < 0) return false;
        if (state == 0 && byte == 0x1B) {
            state = 1;
        } else if (state == 1 && byte == '[') {
            state = 2;
        } else if (state == 2 && byte >= '0' && byte <= '9') {
            row = row * 10 + (byte - '0');
        } else if (state == 2 && byte == ';') {
            state = 3;
        } else if (state == 3 && byte >= '0' && byte <= '9') {
            column = column * 10 + (byte - '0');
        } else if (state == 3 && byte == 'R') {
            return true;
        } else {
            state = byte == 0x1B ? 1 : 0;
            row = column = 0;
        }
        if (row > 10000 || column > 10000) state = 0;
    }
    return false;
}

// True for a UTF-8 terminal. A terminal that answers also tells its height (the cursor sent to
// the bottom right corner and asked where it is), for paging when the BBS gives none.
bool probeUtf8Terminal() {
    sendString("\r\x1b[6n\xc3\xa9\x1b[6n");
    lineFlush();
    int row = 0, before = 0, after = 0;
    const bool answered =
        readCursorReport(PROBE_WAIT_MS, row, before) && readCursorReport(PROBE_WAIT_MS, row, after);
    sendString("\r\x1b[K");
    if (!answered) return false;
    if (config().callerRows == 0) {
        sendString(
            "\x1b"
            "7\x1b[999;999H\x1b[6n\x1b"
            "8");
        lineFlush();
        int rows = 0, columns = 0;
        if (readCursorReport(PROBE_WAIT_MS, rows, columns) && rows >= 10 && rows <= 200)
            startupConfig().callerRows = uint8_t(rows);
    }
    return before > 0 && after == before + 1;
}

void chooseCallerCharset() {
    // The caller's height for display paging, when the BBS gave none: the telnet window first.
    if (config().callerRows == 0 && lineRows() >= 10 && lineRows() <= 200)
        startupConfig().callerRows = uint8_t(lineRows());
    switch (config().charset) {
    case Charset::Utf8:
        toggles().setUtf8(true);
        break;
    case Charset::Cp437:
        toggles().setUtf8(false);
        break;
    case Charset::Auto:
        // The question is an ANSI one; a plain-text or AVATAR terminal is not asked.
        toggles().setUtf8((toggles().graphics() & (GRAPHICS_ANSI | GRAPHICS_AVATAR)) == GRAPHICS_ANSI &&
                          probeUtf8Terminal());
        break;
    }
    if (toggles().utf8()) printLocal("--- Caller's terminal: UTF-8");
}

// A door that cannot start tells it where someone will see it: the caller gets one short line,
// and the whole local screen goes to standard error (the BBS's log) and to the activity log.
void reportStartupFailure() {
    char row[CONSOLE_WIDTH + 1];
    int last = 0;
    for (int r = 1; r <= consoleHeight(); ++r)
        if (consoleRowText(r, row, sizeof row) > 0) last = r;
    const bool toStderr = headless || !sameFile(2, consoleFd());
    for (int r = 1; r <= last; ++r) {
        size_t length = consoleRowText(r, row, sizeof row);
        while (length > 0 && row[length - 1] == ' ') --length;
        row[length] = '\0';
        if (length == 0 || strstr(row, " Gabblenet! Version") == row) continue;  // the banner
        if (toStderr) {
            char text[CONSOLE_WIDTH + 16];
            const int n = snprintf(text, sizeof text, "gbnet: %s\n", row);
            if (n > 0) writeAll(2, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
        }
        if (config().nodePath[0] != '\0' && config().argc >= 2) console::logActivity(row);
    }

    // The caller: on the line when it is open or can be, else on the standard output a BBS
    // gave the door (never the sysop's own terminal).
    static const char notice[] = "\r\n*** Sorry, the chat cannot start now. Please try again later.\r\n";
    if (config().argc < 2) return;
    if (!portOpen() && config().port >= 0 && (toggles().remote() || config().bbsLaunch))
        openPort(config().port);
    if (portOpen()) {
        sendString(notice);
        lineFlush();
    } else if (headless && (config().bbsLaunch || stdioMayBeCaller(config().argc, config().argv)) &&
               isTerminal(1)) {
        writeAll(1, notice, sizeof notice - 1);
    }
}

// ---- start-up and shutdown ---------------------------------------------------

struct Startup {
    bool nodeInfoOpened = false;
};

// The shutdown sequence from the given step (1-5); returns the exit code.
int shutdownFrom(int step, const Startup& state) {
    if (step <= 1) store::closeSharedFiles();
    // The node's record is empty by now (or was never written): other doors may take the node.
    store::releaseOwnNode();
    if (step <= 2 && state.nodeInfoOpened) bbs::closeNodeInfo();
    if (step <= 3) {
        closePort();
        fossilRelease();
    }
    if (step <= 4) {
        actions::freeActionTable();
        profile::freeQuestionnaire();
    }
    textattr(ATTR_NORMAL);
    return 15;
}

// Another door runs on this node: said on the local screen and on the standard error, exit 1.
// The running door's local-screen file is left to it.
bool nodeRefused = false;
[[noreturn]] void refuseNodeInUse() {
    nodeRefused = true;
    char text[96];
    const int length =
        snprintf(text, sizeof text, "*** Node %u is already in use by a running Gabblenet! door.",
                 unsigned(config().node));
    printLocal("%s", text);
    if (length > 0 && size_t(length) < sizeof text - 1) {
        text[length] = '\n';
        writeAll(2, text, size_t(length) + 1);
    }
    store::closeSharedFiles();
    endDoor(1);
}

void showBanner() {
    clrscr();
    startupConfig().screenWidth = uint8_t(consoleWidth());
    startupConfig().screenHeight = uint8_t(consoleHeight());
    console::useWholeScreen();
    window(1, 1, config().screenWidth, config().screenHeight - 2);
    textattr(ATTR_STATUS);
    gotoxy(1, 1);
    clreol();
    consolePrintf(" Gabblenet! Version %s\n\r", DOOR_VERSION);
    textattr(ATTR_NORMAL);
}

// Option Z: the forced screen length, then both windows set again.
void applyScreenLength() {
    if (config().screenHeight != consoleHeight()) {
        consoleSetHeight(config().screenHeight);
        startupConfig().screenHeight = uint8_t(consoleHeight());
        startupConfig().screenWidth = uint8_t(consoleWidth());
    }
    console::useStatusWindow();
    console::useChatWindow();
}

// Start-up steps 10 to 23, then the shutdown; returns the exit code.
int runStartedDoor(Startup& state) {
    if (store::ownNode().name[0] != '\0') {
        startupConfig().nonBbsMode = 1;
    } else if (config().withoutRa) {
        bbs::useDoorNodes(uint8_t(config().node));
    } else {
        if (!bbs::openNodeInfo()) endDoor(1);
        state.nodeInfoOpened = true;
        if (!bbs::loadOwnNodeEntry(uint8_t(config().node))) {
            printLocal("Unable to load that node!");
            endDoor(1);
        }
    }

    toggles().setRemote(config().port != -1 && config().speed != 0);
    if (toggles().remote()) {
        if (!fossilPresent()) {
            printLocal("*** communications fossil not present");
            endDoor(2);
        }
        if (!openPort(config().port)) {
            printLocal("*** unable to initialize COM%d", int(config().port) + 1);
            endDoor(2);
        }
    }

    if (toggles().remote()) chooseCallerCharset();

    actions::loadActionTable();

    if (carrierLost()) {
        printLocal("*** user dropped carrier during load.");
        toggles().setRemote(false);
        return shutdownFrom(3, state);
    }

    store::setOwnName(store::ownNode().name);
    store::setOwnNode(uint8_t(config().node));

    if (store::ownNode().name[0] == '\0') {
        console::reportError("NULL Username.");
        return shutdownFrom(2, state);
    }

    if (!store::openSharedFiles()) return shutdownFrom(1, state);
    // The node table may only exist now.
    if (store::claimOwnNode() == store::NodeClaim::InUse) refuseNodeInUse();
    // A caller left in this node's record by a door that died is gone: the others hear of it now,
    // not when this caller's record replaces his.
    if (store::clearStaleOwnRecord()) engine::announceRosterChange();

    // Until the session arms its exit, carrier loss, time-out or an orderly
    // end while the caller is interviewed end the door here, before the node
    // record is written or a room joined.
    try {
        profile::identifyCaller();
    } catch (const SessionExit&) {
        return shutdownFrom(1, state);
    }

    printLocal("--- User Name : %s", store::ownNode().name);
    printLocal("--- Room Name : %s, #%u", store::currentRoom().name, unsigned(store::currentRoom().number));
    commands::joinStartRoom(store::currentRoom().name);
    store::writeNodeRecord();

    runChatSession();

    profile::saveAlias();
    store::leaveRoom();
    return shutdownFrom(1, state);
}

int runDoor(int argc, char** argv) {
    // Output goes to the screen model; it is shown on a terminal or mirrored.
    signalsInstall();
    resetDoorState();
    startupConfig().argc = argc;
    startupConfig().argv = argv;
    attachLocalTerminal(argc, argv);

    showBanner();
    requireShare();
    parseCommandLine();
    applyScreenLength();
    if (config().semaphorePath[0] == '\0')
        snprintf(startupConfig().semaphorePath, PATH_FIELD, "%s", config().nodePath);

    if (config().useDoorSys) readDoorSys();
    if (config().useDorinfo) readDorinfo();
    if (config().dropKind == DropKind::Door32) readDoor32Sys();
    decideBbsKind();
    // The node number is final: a running door on it keeps its node, this one goes before it
    // touches that node's record or its local-screen file.
    if (store::claimOwnNode() == store::NodeClaim::InUse) refuseNodeInUse();
    openMirror(true);
    if (directoryOpenToOthers(config().nodePath)) {
        char line[PATH_FIELD + 96];
        snprintf(line, sizeof line, "*** Warning: %s may be written by other users and is not sticky.",
                 config().nodePath);
        printLocal("%s", line);
        char err[sizeof line + 16];
        const int n = snprintf(err, sizeof err, "gbnet: %s\n", line);
        if (n > 0) writeAll(2, err, size_t(n) < sizeof err ? size_t(n) : sizeof err - 1);
        console::logActivity(line);
    }
    // The sysop can watch and take over the node from gbnet-monitor from now on.
    console::startMonitor();

    if (toggles().questionnaire()) profile::loadQuestionnaire();
    engine::detectService();

    Startup state;
    try {
        return runStartedDoor(state);
    } catch (const SessionExit&) {
        // Nothing before the interview waits for the caller; should a step
        // do so, its end is orderly all the same.
        return shutdownFrom(store::files().nodeTable >= 0 ? 1 : 2, state);
    }
}

}  // namespace

int doorMain(int argc, char** argv) {
    int code = 15;
    try {
        code = runDoor(argc, argv);
    } catch (const DoorExit& exit) {
        code = exit.code;
        reportStartupFailure();
    }
    console::stopMonitor();
    if (headless) {
        if (!nodeRefused) openMirror(false);
        closeMirror();
    } else {
        leaveScreenOnTerminal();
    }
    return code;
}

void runChatSession() {
    startSessionClock();
    store::forgetKnownNodes(false);
    store::knowSelf();
    if (config().activityLog) console::logActivity("++ entering");
    if (toggles().transcript()) console::openTranscript();
    engine::announceRosterChange();

    try {
        if (!config().nonBbsMode) bbs::listUsersOnline();
        if (!showDisplayFile("GBNT!HI")) {
            printCoded("\n@CGabblenet! @DVersion %s\n", DOOR_VERSION);
            if (!config().nonBbsMode) printCoded("\n@9Type @B/P @9to page another node.\n");
            printCoded("Type @C/BYE @Dto leave Gabblenet!.\n");
            printCoded("Type @C/? @Dfor a list of commands.\n");
        }
        if (!config().withoutRa)
            printCoded("@B%s Version.\n", BBS_EDITION);
        else if (config().bbsName[0] != '\0')
            printCoded("@B%s\n", config().bbsName);
        printCoded("@9You have @E%u @9minutes.\n\n", unsigned(uint16_t(minutesLeft())));
        store::scanNodeTable(true);
        while (!toggles().leaving()) {
            const ChatEvent event = engine::waitForEvent();
            engine::dispatchEvent(event);
        }
        printCoded("~\n@FThank @Eyou @Dfor @Cusing @5Gabblenet@B!\n");
    } catch (const SessionExit&) {
        // Carrier loss, time-out or an orderly end: no goodbye.
    }

    // Closing the transcript writes its "--- <name> leaves" line.
    if (console::logs().transcriptFile >= 0) console::closeTranscript();
    if (console::logs().captureOn) console::closeCapture();
    if (config().activityLog) console::logActivity("-- leaving");
    store::clearOwnName();
    store::writeNodeRecord();
    engine::announceRosterChange();

    console::useStatusWindow();
    textattr(ATTR_SIGNED_OFF);
    clrscr();
    console::useWholeScreen();
    gotoxy(1, config().screenHeight);
}

void requireShare() {
    store::forgetKnownNodes(true);
    if (!shareLoaded()) {
        printLocal("SHARE must be installed, aborting...");
        endDoor(255);
    }
}

namespace {

// The hooks: how each lower layer reaches the ones above it.
void storeSay(const char* text) { printCodedText(text); }
void storeLocal(const char* text) { printLocal("%s", text); }

bool exchangeActive() { return engine::service().active; }
bool exchangeInfo(uint16_t& word1, uint16_t& word2) {
    engine::serviceInfo(word1, word2);
    return engine::service().active;
}
void exchangeVersion(uint8_t& major, uint8_t& minor) {
    major = engine::service().versionMajor;
    minor = engine::service().versionMinor;
}

// The node information file is let go around the sysop's shell, and reopened only when this
// session uses one.
bool nodeInfoHeldBeforeShell = false;
void beforeShell() {
    nodeInfoHeldBeforeShell = bbs::nodeInfo.nodeInfoFile >= 0;
    if (nodeInfoHeldBeforeShell) bbs::closeNodeInfo();
}
void afterShell() {
    if (nodeInfoHeldBeforeShell) bbs::openNodeInfo();
}

}  // namespace

void wireLayers() {
    store::Hooks storeHooks;
    storeHooks.say = storeSay;
    storeHooks.local = storeLocal;
    storeHooks.showText = terminal::showText;
    storeHooks.send = engine::sendEvent;
    storeHooks.showRemote = terminal::showRemoteText;
    storeHooks.writeFailed = console::reportWriteFailure;
    store::installHooks(storeHooks);

    terminal::Hooks terminalHooks;
    terminalHooks.ownLineFinished = engine::ownLineFinished;
    terminalHooks.tap = console::captureChar;
    terminalHooks.statusDue = console::drawStatusLines;
    terminalHooks.readKey = console::readKeyEvent;
    terminalHooks.send = engine::sendEvent;
    terminalHooks.log = console::logActivity;
    terminal::installHooks(terminalHooks);

    console::Hooks consoleHooks;
    consoleHooks.send = engine::sendEvent;
    consoleHooks.exchangeActive = exchangeActive;
    consoleHooks.exchangeInfo = exchangeInfo;
    consoleHooks.exchangeVersion = exchangeVersion;
    consoleHooks.beforeShell = beforeShell;
    consoleHooks.afterShell = afterShell;
    console::installHooks(consoleHooks);

    engine::Hooks engineHooks;
    engineHooks.runCommand = commands::parseCommand;
    engineHooks.checkPages = bbs::checkPages;
    engineHooks.expelled = commands::expelledToPublic;
    engine::installHooks(engineHooks);

    commands::Hooks commandHooks;
    commandHooks.look = profile::lookCommand;
    commandHooks.edit = profile::editCommand;
    commandHooks.listActions = actions::listActions;
    commandHooks.performAction = actions::performAction;
    commandHooks.usersOnline = bbs::listUsersOnline;
    commandHooks.page = bbs::pageCommand;
    commands::installHooks(commandHooks);
}

void resetDoorState() {
    resetBase();
    store::resetStore();
    terminal::resetOutput();
    terminal::resetInput();
    console::resetConsole();
    engine::resetEngine();
    engine::resetService();
    commands::resetCommands();
    bbs::resetNodeInfo();
    profile::resetProfile();
    actions::resetActions();
    wireLayers();
}

}  // namespace door::session
