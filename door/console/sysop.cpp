// The sysop's side of the node: status lines, keys (chat keys and the function keys acted on
// at once), the information screens and the command shell.
#include "door/console/sysop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/names.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/console/logs.h"
#include "door/console/remote_console.h"
#include "door/exchange/service.h"
#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/caller_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/shell.h"

namespace door::console {

using terminal::minutesLeft;
using terminal::printCoded;
using terminal::printLocal;

namespace {

constexpr uint8_t SYSOP_KEY_COLOUR = 0x0E;
constexpr uint8_t ATTR_STATUS = 0x70;
constexpr uint8_t ATTR_NORMAL = 0x0F;

// Copied in by installHooks. Until then the pointers are null, so the calls to send, beforeShell,
// afterShell and exchangeVersion test theirs first.
Hooks hooks;

bool exchangeInUse() { return exchange::service().active; }

// What the status line shows of the caller; set by the profile when it knows the caller.
struct StatusNames {
    char realName[36] = "";
    char alias[36] = "";
};
StatusNames statusNames;

// The chat window's cursor and attribute while the status area is drawn.
struct WindowMemory {
    // Position inside the chat window, not on the whole screen. It holds a useful value only while
    // inStatus is true.
    int x = 1;
    int y = 1;
    uint8_t attr = ATTR_NORMAL;
    bool inStatus = false;
};
WindowMemory windows;

// Free memory for the system screen: what the kernel says is available for new work.
long memoryFree() { return long(availableMemoryBytes()); }

// A status line, cut to the screen's width less one so the window never scrolls.
void statusText(const char* text) {
    // On an 80-column screen at most 79 bytes are written. A width of zero or less must become 0
    // before the cast, since a negative number turned into size_t would be a huge limit.
    const int width = consoleWidth() - 1;
    const size_t length = strnlen(text, static_cast<size_t>(width > 0 ? width : 0));
    consoleWrite(text, length);
}

void timeScreen() {
    char now[32];
    // The first time is copied because the next printLocal needs two timeText results at once; the
    // copy keeps them apart even if both calls return the same storage.
    snprintf(now, sizeof now, "%s", timeText(terminal::lastTimeSample()));
    printLocal("\r\n--- Current User Time Info.");
    printLocal("Current Time : %s\n\rCutoff Time  : %s", now, timeText(terminal::sessionEnd()));
    consolePrintf("Minutes Left : %d\n\r", minutesLeft());
    printLocal("---");
}

void helpScreen() {
    printLocal("\r\n--- SysOp Help.");
    printLocal("F1 Help");
    printLocal("F2 User Information");
    printLocal("F3 System Information");
    printLocal("F4 Nodeweaver! Information");
    printLocal("F5 SysOp Join Message");
    printLocal("F6 SysOp Leave Message");
    printLocal("F9 Capture On/Off");
    printLocal("ALT-T Get User Time.");
    printLocal("ALT-X Exit Gabblenet!");
    printLocal("---");
}

void userScreen() {
    printLocal("\r\n--- User Information.");
    // The precision stops the read at NODE_NAME_SIZE bytes, so a name that fills its field without
    // a terminator still prints correctly.
    printLocal("Name: %.*s", NODE_NAME_SIZE, store::ownNode().name);
    printLocal("Node: %d", config().node);
    printLocal("Baud: %lu", static_cast<unsigned long>(config().speed));
    printLocal("Conf: %.*s (#%d)", NODE_NAME_SIZE, store::currentRoom().name, store::currentRoom().number);
    printLocal("Time: %d min left", minutesLeft());
    printLocal("---");
}

void systemScreen() {
    printLocal("\r\n--- System Information.");
    printLocal("Memory Free: %ld", memoryFree());
    printLocal("Main Path  : %s", config().nodePath);
    printLocal("Exe Path   : %s", config().exePath);
    printLocal("Door Path  : %s", config().dropFilePath);
    printLocal("Node       : %d", config().node);
    printLocal("Nodeweaver!: %s", exchangeInUse() ? "Yes" : "No");
    printLocal("Online     : %s", toggles().remote() ? "Yes" : "No");
    // The configured port counts from zero: 0 is shown as COM1.
    printLocal("Port       : COM%d", config().port + 1);
    printLocal("Baud       : %lu", static_cast<unsigned long>(config().speed));
    printLocal("Time       : %s", timeText(terminal::lastTimeSample()));
    printLocal("CurFileLine: %d", store::lastPostedSlot());
    printLocal("---");
}

void sysopNotice(uint8_t code) {
    ChatEvent event;
    event.code = code;
    event.fromNode = 0;
    event.target = store::ownNode().room;
    event.origin = ORIGIN_LOCAL;
    exchange::sendEvent(event);
}

// Acts on a function or ALT key; the event tells the chat that nothing more is to be done.
void sysopKey(uint8_t scan, ChatEvent& event) {
    switch (scan) {
    case SCAN_ALT_T:
        timeScreen();
        break;
    case SCAN_ALT_J:
        sysopShell();
        break;
    case SCAN_ALT_X:
        toggles().requestLeave();
        break;
    case SCAN_F1:
        helpScreen();
        break;
    case SCAN_F2:
        userScreen();
        break;
    case SCAN_F3:
        systemScreen();
        break;
    case SCAN_F4:
        showExchangeInfo();
        break;
    case SCAN_F5:
    case SCAN_F6:
        // Both keys share this case, and the scan code picks the notice. The local event gets the
        // same sender and room but keeps code 0, so the notice goes out through the hook alone.
        sysopNotice(scan == SCAN_F5 ? EV_SYSOP_JOIN : EV_SYSOP_LEAVE);
        event.fromNode = 0;
        event.target = store::ownNode().room;
        break;
    case SCAN_F9:
        // The state is read from the log module rather than kept here, so the key follows a
        // capture that was opened or closed elsewhere.
        if (logs().captureOn)
            closeCapture();
        else
            openCapture();
        break;
    case SCAN_F10:
        toggles().setDebug(!toggles().debug());
        printLocal("--- Debugging %s", toggles().debug() ? "Active" : "Disabled");
        break;
    default:
        break;
    }
}

}  // namespace

void installHooks(const Hooks& installed) { hooks = installed; }

// Each name is cut to 35 bytes plus the terminator. Both arguments must be real strings, as they
// are read by %s; the status line changes only at the next drawStatusLines.
void setStatusNames(const char* realName, const char* alias) {
    snprintf(statusNames.realName, sizeof statusNames.realName, "%s", realName);
    snprintf(statusNames.alias, sizeof statusNames.alias, "%s", alias);
}

const char* statusRealName() { return statusNames.realName; }

// Leaves the last two rows to the status lines: with 25 rows the chat has 1 to 23. Cursor and
// attribute are put back only when coming from the status window; otherwise the saved values are
// stale.
void useChatWindow() {
    window(1, 1, config().screenWidth, config().screenHeight - 2);
    if (windows.inStatus) {
        gotoxy(windows.x, windows.y);
        textattr(windows.attr);
    }
    windows.inStatus = false;
}

void useStatusWindow() {
    // Saved only on the way in. A second call in a row would otherwise replace the chat position
    // with the status window's own. It must happen before window() changes what the coordinates
    // refer to.
    if (!windows.inStatus) {
        windows.x = wherex();
        windows.y = wherey();
        windows.attr = consoleAttr();
    }
    windows.inStatus = true;
    window(1, config().screenHeight - 1, config().screenWidth, config().screenHeight);
    textattr(ATTR_STATUS);
}

void useWholeScreen() {
    window(1, 1, config().screenWidth, config().screenHeight);
    // Dropping the flag also drops the saved chat position: a later useChatWindow will not jump
    // back to it.
    windows.inStatus = false;
}

bool inStatusWindow() { return windows.inStatus; }

void resetConsole() {
    statusNames = StatusNames{};
    windows = WindowMemory{};
    resetLogs();
}

void drawStatusLines() {
    useStatusWindow();
    clrscr();
    char text[256];
    // Names as stored: through the name rule, as everywhere they are shown.
    snprintf(text, sizeof text, " Name: %.*s/%.*s Conf: %.*s", static_cast<int>(sizeof statusNames.realName),
             ShownName(statusNames.realName).text(), static_cast<int>(sizeof statusNames.alias),
             ShownName(statusNames.alias).text(), NODE_NAME_SIZE,
             ShownName(store::currentRoom().name).text());
    statusText(text);
    consolePuts("\n\r");
    const int16_t left = minutesLeft();
    snprintf(text, sizeof text, " Time: %s  Minutes remaining: %d [press F1 for help]",
             timeText(terminal::lastTimeSample()), left);
    statusText(text);
    useChatWindow();
}

ChatEvent readKeyEvent() {
    ChatEvent event;
    event.fromNode = static_cast<uint8_t>(config().node);
    event.target = store::currentRoom().number;
    if (keyWaiting()) {
        const uint16_t key = readKey();
        const uint8_t character = static_cast<uint8_t>(key & 0xFF);
        if (character != 0) {
            event.code = character;
            if (toggles().remote()) {
                event.fromNode = static_cast<uint8_t>(event.fromNode + SOURCE_SYSOP);
                event.origin = ORIGIN_SYSOP;
            } else {
                event.origin = ORIGIN_LOCAL;
                terminal::noteCallerInput();
            }
            return event;
        }
        event.origin = ORIGIN_NONE;
        event.code = 0;
        const bool colour = !toggles().mono();
        if (colour) textattr(SYSOP_KEY_COLOUR);
        sysopKey(lastScanCode(), event);
        if (colour) textattr(terminal::currentColour());
        clreol();
        return event;
    }
    event.origin = ORIGIN_REMOTE;
    if (!toggles().remote()) {
        // No caller on the line: nothing to read there.
        event.origin = ORIGIN_NONE;
        return event;
    }
    uint8_t key = 0;
    const uint8_t byte = receiveByte();
    // Any byte is a sign of life, also one that makes no key yet (part of a sequence).
    terminal::noteCallerInput();
    if (!terminal::callerCodec().decode(byte, key)) {
        event.origin = ORIGIN_NONE;
        return event;
    }
    event.code = key;
    return event;
}

void sysopShell() {
    const char* allowed = getenv("GBNET_SHELL");
    if (!allowed || strcmp(allowed, "1") != 0) {
        // The local terminal may be somebody else's connection: no shell unless the sysop
        // switched it on.
        printLocal("*** shell disabled (set GBNET_SHELL=1 to allow it)");
        return;
    }
    // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
    printCoded("~@F*** SysOp is performing system maintanence.\n");
    printCoded("*** Please wait...\n");
    // The caller sees the notice now, not after the shell.
    lineFlush();
    store::closeSharedFiles();
    if (hooks.beforeShell) hooks.beforeShell();
    window(1, 1, config().screenWidth, config().screenHeight);
    clrscr();
    runShell();
    // The caller could send nothing meanwhile: the idle time starts again.
    terminal::noteCallerInput();
    drawStatusLines();
    clrscr();
    if (hooks.afterShell) hooks.afterShell();
    store::openSharedFiles();
    printCoded("~@F*** Thank you for waiting.\n");
}

void showExchangeInfo() {
    printLocal("--- Nodeweaver! Information.");
    if (exchangeInUse()) {
        printLocal("Version         : %d.%d", exchange::service().versionMajor,
                   exchange::service().versionMinor);
        const ExchangeInfo info = exchange::serviceInfo();
        printLocal("Nodes Supported : %d", info.nodes);
        printLocal("Environment     : %d", info.environment);
        printLocal("Sync Errors     : %d", info.syncErrors);
    } else {
        printLocal("Nodeweaver not Installed.");
    }
    printLocal("---");
}

}  // namespace door::console
