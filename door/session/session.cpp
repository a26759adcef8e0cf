// The door's entry: start-up in its fixed order, one chat session, and the
// shutdown that undoes it, with the exit code the BBS sees for every way out.
//
// The local screen. The console is a model of a PC text screen that exists
// from the first step; the door shows it on a real terminal only when one is
// the sysop's:
//   - GBNET_CONSOLE, when set, decides: "fd:<n>" an inherited descriptor,
//     "none" no terminal, anything else a terminal device path;
//   - otherwise, when the session cannot be remote (no P with a non-zero port
//     whose line is the standard input/output, no Y, no O, or a caller named
//     with &) and standard input and output are a terminal, that terminal is
//     the local screen and keyboard (a local caller sits at it);
//   - otherwise the door runs headless. The caller's line may be the standard
//     input/output, so the local screen is never drawn there. What the local
//     screen shows is mirrored, as plain text, to the file GBNT!LCL.<node> in
//     the node directory, so the sysop can still follow the node (tail -f).
#include "door/session/session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/version.h"
#include "door/actions/actions.h"
#include "door/bbs/nodeinfo.h"
#include "door/console/records.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/engine/service.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/dropfiles.h"
#include "door/session/options.h"
#include "door/session/state.h"
#include "door/store/exchange.h"
#include "door/store/store.h"
#include "door/terminal/display.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/idle.h"
#include "platform/keyboard.h"

namespace {

constexpr uint8_t ATTR_STATUS = 0x70;
constexpr uint8_t ATTR_NORMAL = 0x0F;
constexpr uint8_t ATTR_SIGNED_OFF = 0x15;

// The chat window's cursor and attribute while the status area is drawn.
struct WindowMemory {
    int x = 1;
    int y = 1;
    uint8_t attr = ATTR_NORMAL;
    bool inStatus = false;
};
WindowMemory windows;

// ---- the local terminal ----------------------------------------------------

// The headless door's copy of its local screen.
struct LocalMirror {
    int fd = -1;
    bool final = false;        // opened under the node's final number
    char pending[16384] = {};  // what the screen showed before the file could be named
    size_t pendingLength = 0;
};
LocalMirror mirror;
bool headless = false;

void mirrorByte(uint8_t byte, void*) {
    // Only the chat window is mirrored: the status lines are redrawn in place
    // every half minute and would only clutter the file.
    if (windows.inStatus || byte == '\r') return;
    if (mirror.fd >= 0) {
        ssize_t written = write(mirror.fd, &byte, 1);
        (void)written;
    } else if (mirror.pendingLength < sizeof mirror.pending) {
        mirror.pending[mirror.pendingLength++] = char(byte);
    }
}

// Opens the mirror file once the node number is known for good (final) or,
// on an early failure, under the number known so far (then appended to, so a
// wrong guess never wipes another node's file).
void openMirror(bool final) {
    if (!headless || mirror.fd >= 0) return;
    char path[PATH_FIELD + 24];
    std::string dir = session.nodePath[0] ? std::string(session.nodePath) : directoryFromEnv("G!NODE");
    snprintf(path, sizeof path, "%sGBNT!LCL.%u", dir.c_str(), unsigned(session.node));
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (final ? O_TRUNC : O_APPEND);
    mirror.fd = open(path, flags, 0600);
    mirror.final = final;
    if (mirror.fd < 0) return;
    size_t done = 0;
    while (done < mirror.pendingLength) {
        ssize_t n = write(mirror.fd, mirror.pending + done, mirror.pendingLength - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    mirror.pendingLength = 0;
}

void closeMirror() {
    consoleSetSink(nullptr, nullptr);
    if (mirror.fd >= 0) close(mirror.fd);
    mirror.fd = -1;
}

bool sameTerminal(int fd, int other) {
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// True when the line of the port (0 = COM1) would be this process's standard
// input or output.
bool lineIsOurStdio(unsigned port) {
    char name[24];
    snprintf(name, sizeof name, "GBNET_COM%u", port + 1);
    const char* line = getenv(name);
    if (line == nullptr || *line == '\0' || strcmp(line, "stdio") == 0) return true;
    if (strncmp(line, "fd:", 3) == 0) {
        const int fd = atoi(line + 3);
        return fd <= 2 || sameTerminal(fd, 0) || sameTerminal(fd, 1);
    }
    struct stat device {
    }, in{}, out{};
    if (stat(line, &device) != 0) return false;
    const bool sameAsIn = fstat(0, &in) == 0 && in.st_rdev == device.st_rdev && in.st_ino == device.st_ino;
    const bool sameAsOut =
        fstat(1, &out) == 0 && out.st_rdev == device.st_rdev && out.st_ino == device.st_ino;
    return sameAsIn || sameAsOut;
}

// Whether the options could bring a remote caller whose line is the standard
// input/output (the port may still turn out to be unused: local callers on a
// BBS node come with a port and no speed).
bool stdioMayBeCaller(int argc, char** argv) {
    uint16_t portValue = 0;
    bool dropFile = false;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || *argument == '\0') continue;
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
    return portValue != 0 && lineIsOurStdio(unsigned(portValue - 1));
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
            const int fd = open(choice, O_RDWR | O_NOCTTY | O_CLOEXEC);
            attached = fd >= 0 && attachTerminal(fd, fd);
            if (!attached && fd >= 0) close(fd);
        }
    } else if (!stdioMayBeCaller(argc, argv) && isatty(0) && isatty(1)) {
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
// start-up messages and the end of the session.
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
        ssize_t written = write(fd, text, n);
        (void)written;
    }
}

// ---- start-up and shutdown ---------------------------------------------------

struct Startup {
    bool nodeInfoOpened = false;
};

// The shutdown sequence from the given step (1-5); returns the exit code.
int shutdownFrom(int step, const Startup& state) {
    if (step <= 1) closeSharedFiles();
    if (step <= 2 && state.nodeInfoOpened) closeNodeInfo();
    if (step <= 3) {
        closePort();
        fossilRelease();
    }
    if (step <= 4) {
        freeActionTable();
        freeQuestionnaire();
    }
    textattr(ATTR_NORMAL);
    return 15;
}

void showBanner() {
    clrscr();
    session.screenWidth = uint8_t(consoleWidth());
    session.screenHeight = uint8_t(consoleHeight());
    window(1, 1, session.screenWidth, session.screenHeight - 2);
    windows.inStatus = false;
    textattr(ATTR_STATUS);
    gotoxy(1, 1);
    clreol();
    consolePrintf(" Gabblenet! Version %s\n\r", DOOR_VERSION);
    textattr(ATTR_NORMAL);
}

// Option Z: the forced screen length, then both windows set again.
void applyScreenLength() {
    if (session.screenHeight != consoleHeight()) {
        consoleSetHeight(session.screenHeight);
        session.screenHeight = uint8_t(consoleHeight());
        session.screenWidth = uint8_t(consoleWidth());
    }
    useStatusWindow();
    useChatWindow();
}

// Start-up steps 10 to 23, then the shutdown; returns the exit code.
int runStartedDoor(Startup& state) {
    if (store.ownNode.name[0] != '\0') {
        session.nonBbsMode = 1;
    } else {
        if (!openNodeInfo()) endDoor(1);
        state.nodeInfoOpened = true;
        if (!loadOwnNodeEntry(uint8_t(session.node))) {
            printLocal("Unable to load that node!");
            endDoor(1);
        }
    }

    session.remoteSession = (session.port != -1 && session.speed != 0) ? 1 : 0;
    if (session.remoteSession) {
        if (!fossilPresent()) {
            printLocal("*** communications fossil not present");
            endDoor(2);
        }
        if (!openPort(session.port)) {
            printLocal("*** unable to initialize COM%d", int(session.port) + 1);
            endDoor(2);
        }
    }

    loadActionTable();

    if (carrierLost()) {
        printLocal("*** user dropped carrier during load.");
        session.remoteSession = 0;
        return shutdownFrom(3, state);
    }

    store.ownNode.initials = initialsOf(store.ownNode.name);
    store.ownNode.node = uint8_t(session.node);

    if (store.ownNode.name[0] == '\0') {
        reportError("NULL Username.");
        return shutdownFrom(2, state);
    }

    if (!openSharedFiles()) return shutdownFrom(1, state);

    // Until the session arms its exit, carrier loss, time-out or an orderly
    // end while the caller is interviewed end the door here, before the node
    // record is written or a room joined.
    try {
        identifyCaller();
    } catch (const SessionExit&) {
        return shutdownFrom(1, state);
    }

    printLocal("--- User Name : %s", store.ownNode.name);
    printLocal("--- Room Name : %s, #%u", store.currentRoom.name, unsigned(store.currentRoom.number));
    joinRoom(store.currentRoom.name);
    store.ownNode.room = store.currentRoom.number;
    writeNodeRecord();

    runChatSession();

    saveAlias();
    leaveRoom();
    return shutdownFrom(1, state);
}

int runDoor(int argc, char** argv) {
    // Output goes to the screen model; it is shown on a terminal or mirrored.
    signalsInstall();
    resetStore();
    session.argc = argc;
    session.argv = argv;
    attachLocalTerminal(argc, argv);

    showBanner();
    requireShare();
    parseCommandLine();
    applyScreenLength();
    if (session.semaphorePath[0] == '\0') snprintf(session.semaphorePath, PATH_FIELD, "%s", session.nodePath);

    if (session.useDoorSys) readDoorSys();
    if (session.useDorinfo) readDorinfo();
    openMirror(true);

    if (session.questionnaireEnabled) loadQuestionnaire();
    detectService();

    Startup state;
    try {
        return runStartedDoor(state);
    } catch (const SessionExit&) {
        // Nothing before the interview waits for the caller; should a step
        // do so, its end is orderly all the same.
        return shutdownFrom(store.nodeTable >= 0 ? 1 : 2, state);
    }
}

}  // namespace

int doorMain(int argc, char** argv) {
    int code = 15;
    try {
        code = runDoor(argc, argv);
    } catch (const DoorExit& exit) {
        code = exit.code;
    }
    if (headless) {
        openMirror(false);
        closeMirror();
    } else {
        leaveScreenOnTerminal();
    }
    return code;
}

void runChatSession() {
    startSessionClock();
    for (int n = 0; n < NODE_SLOTS; ++n) {
        nodes.namesByNode[n][0] = '\0';
        nodes.roomsByNode[n] = 0;
    }
    if (session.node < NODE_SLOTS) {
        snprintf(nodes.namesByNode[session.node], NODE_NAME_SIZE, "%s", store.ownNode.name);
        nodes.initialsByNode[session.node] = store.ownNode.initials;
    }
    if (session.activityLog) logActivity("++ entering");
    if (session.modeFlags & MODE_TRANSCRIPT) openTranscript();
    announceRosterChange();

    try {
        if (!session.nonBbsMode) listUsersOnline();
        if (!showDisplayFile("GBNT!HI")) {
            printCoded("\n@CGabblenet! @DVersion %s\n", DOOR_VERSION);
            if (!session.nonBbsMode) printCoded("\n@9Type @B/P @9to page another node.\n");
            printCoded("Type @C/BYE @Dto leave Gabblenet!.\n");
            printCoded("Type @C/? @Dfor a list of commands.\n");
        }
        printCoded("@B%s Version.\n", BBS_EDITION);
        printCoded("@9You have @E%u @9minutes.\n\n", unsigned(uint16_t(minutesLeft())));
        scanNodeTable(true);
        while (!(session.modeFlags & MODE_LEAVE)) {
            const ChatEvent event = waitForEvent();
            dispatchEvent(event);
        }
        printCoded("~\n@FThank @Eyou @Dfor @Cusing @5Gabblenet@B!\n");
    } catch (const SessionExit&) {
        // Carrier loss, time-out or an orderly end: no goodbye.
    }

    // Closing the transcript writes its "--- <name> leaves" line.
    if (records.transcriptFile >= 0) closeTranscript();
    if (records.captureOn) closeCapture();
    if (session.activityLog) logActivity("-- leaving");
    store.ownNode.name[0] = '\0';
    writeNodeRecord();
    announceRosterChange();

    useStatusWindow();
    textattr(ATTR_SIGNED_OFF);
    clrscr();
    window(1, 1, session.screenWidth, session.screenHeight);
    windows.inStatus = false;
    gotoxy(1, session.screenHeight);
}

void reportError(const char* text) {
    printLocal("\n\r*** ERROR : %s", text);
    logActivity(text);
    if (!session.debugMode) return;
    printLocal("*** Press Any Key to Contiue:");
    // One key from the local keyboard; a door without one goes on at once.
    while (keyboardAttached() && !signalTerminate() && !signalHangup()) {
        if (keyWaiting()) {
            readKey();
            return;
        }
        consoleFlush();
        struct pollfd watch {};
        watch.fd = keyboardFd();
        watch.events = POLLIN;
        if (watch.fd < 0) return;
        const int pendingEsc = keyboardTimeoutMs();
        poll(&watch, 1, pendingEsc >= 0 ? pendingEsc : 1000);
        keyboardPump();
    }
}

uint16_t initialsOf(const char* name) {
    const uint8_t first = uint8_t(name[0]);
    const char* space = strchr(name, ' ');
    const uint8_t second = space != nullptr ? uint8_t(space[1]) : uint8_t(' ');
    return uint16_t(first << 8 | second);
}

void useChatWindow() {
    window(1, 1, session.screenWidth, session.screenHeight - 2);
    if (windows.inStatus) {
        gotoxy(windows.x, windows.y);
        textattr(windows.attr);
    }
    windows.inStatus = false;
}

void useStatusWindow() {
    if (!windows.inStatus) {
        windows.x = wherex();
        windows.y = wherey();
        windows.attr = consoleAttr();
    }
    windows.inStatus = true;
    window(1, session.screenHeight - 1, session.screenWidth, session.screenHeight);
    textattr(ATTR_STATUS);
}

void requireShare() {
    for (int n = 0; n < NODE_SLOTS; ++n) {
        nodes.namesByNode[n][0] = '\0';
        nodes.initialsByNode[n] = 0;
    }
    if (!shareLoaded()) {
        printLocal("SHARE must be installed, aborting...");
        endDoor(255);
    }
}
