// One chat session: the greeting, the event loop until the caller leaves, the goodbye.

#include <cstdint>

#include "common/version.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/bbs/nodeinfo.h"
#include "door/console/logs.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/session/session.h"
#include "door/session/session_internal.h"
#include "door/shown/notices.h"
#include "door/store/store.h"
#include "door/table/commands.h"
#include "door/terminal/display.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace door::session {

using namespace terminal;
namespace {

constexpr uint8_t ATTR_SIGNED_OFF = 0x15;
}  // namespace

// The steps before the try block run unguarded. Inside it, a SessionExit skips the rest of the
// greeting, the loop and the goodbye, but the clean-up after the catch still runs, so both ways of
// leaving close the logs and take the caller off the roster.
void runChatSession() {
    startSessionClock();
    store::forgetKnownNodes(false);
    store::knowSelf();
    if (config().activityLog) console::logActivity("++ entering");
    if (toggles().transcript()) console::openTranscript();
    engine::announceRosterChange();

    try {
        if (!config().nonBbsMode) bbs::listUsersOnline();
        // The built-in greeting is printed only when showDisplayFile() returns false.
        if (!showDisplayFile("GBNT!HI")) {
            printCoded("\n@CGabblenet! @DVersion %s\n", DOOR_VERSION);
            if (!config().nonBbsMode) printCoded("\n@9Type @B/P @9to page another node.\n");
            printCoded("Type @C/BYE @Dto leave Gabblenet!.\n");
            printCoded("Type @C/? @Dfor a list of commands.\n");
        }
        // At most one of these lines appears: the edition unless withoutRa is set, else boardName,
        // else bbsName, and nothing when both names are empty.
        if (!config().withoutRa)
            printCoded("@B%s Version.\n", BBS_EDITION);
        else if (config().boardName[0] != '\0')
            printCoded("@B%s\n", config().boardName);
        else if (config().bbsName[0] != '\0')
            // DOOR32.SYS's line 4 names the BBS software ("Envy 0.1-release"), not the board.
            printCoded("@BRunning under %s.\n", config().bbsName);
        if (charsetHintDue()) printCoded("@9*** If the boxes look wrong, type @B/UTF8@9.\n");
        printCoded("@9You have @E%u @9minutes.\n\n", unsigned(uint16_t(minutesLeft())));
        shown::scanNodeTable(true);
        // The flag is tested only between events, so the event that sets it is handled to its end
        // before the goodbye is printed.
        while (!toggles().leaving()) {
            const ChatEvent event = engine::waitForEvent();
            table::handleEvent(event);
        }
        printCoded("~\n@FThank @Eyou @Dfor @Cusing @5Gabblenet@B!\n");
    } catch (const SessionExit&) {
        // Carrier loss, time-out or an orderly end: no goodbye.
    }

    // Closing the transcript writes its "--- <name> leaves" line.
    if (console::logs().transcriptFile >= 0) console::closeTranscript();
    if (console::logs().captureOn) console::closeCapture();
    if (config().activityLog) console::logActivity("-- leaving");
    // The name is cleared before the record is written, and the announcement comes last, so that
    // it follows the change it reports.
    store::clearOwnName();
    store::writeNodeRecord();
    engine::announceRosterChange();

    console::useStatusWindow();
    // Set before clrscr(), which fills the current window with the current attribute.
    textattr(ATTR_SIGNED_OFF);
    clrscr();
    console::useWholeScreen();
    // gotoxy() counts from the window's corner, so the whole screen must be selected first for
    // screenHeight to mean its bottom row.
    gotoxy(1, config().screenHeight);
}

}  // namespace door::session
