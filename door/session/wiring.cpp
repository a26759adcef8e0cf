// The hooks: how each lower layer reaches the ones above it, installed once.

#include <cstdint>

#include "door/actions/actions.h"
#include "door/bbs/nodeinfo.h"
#include "door/bbs/paging.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/console/logs.h"
#include "door/console/remote_console.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/profile/editor.h"
#include "door/profile/look.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/terminal/display.h"
#include "door/terminal/output.h"
#include "door/terminal/terminal_hooks.h"

namespace door::session {

using namespace terminal;
namespace {

// The flag picks the sink: with toLog the text goes to the console's write-failure report,
// otherwise to the local screen. There it passes through "%s", so a percent sign in the text is
// printed and not taken as a format.
void storeReport(const char* text, bool toLog) {
    if (toLog)
        console::reportWriteFailure(text);
    else
        printLocal("%s", text);
}

}  // namespace

void wireLayers() {
    store::Hooks storeHooks;
    storeHooks.report = storeReport;
    store::installHooks(storeHooks);

    // Two layers answer the terminal's hooks: the end of the caller's own line goes to the engine,
    // while the character tap, status lines, keys and activity log go to the console.
    terminal::Hooks terminalHooks;
    terminalHooks.ownLineFinished = engine::ownLineFinished;
    terminalHooks.tap = console::captureChar;
    terminalHooks.statusDue = console::drawStatusLines;
    terminalHooks.readKey = console::readKeyEvent;
    terminalHooks.log = console::logActivity;
    terminal::installHooks(terminalHooks);

    // The two shell hooks form a pair: what bbs::releaseForShell lets go before the shell,
    // bbs::reopenAfterShell takes up again afterwards, so replace them together.
    console::Hooks consoleHooks;
    consoleHooks.beforeShell = bbs::releaseForShell;
    consoleHooks.afterShell = bbs::reopenAfterShell;
    console::installHooks(consoleHooks);

    engine::Hooks engineHooks;
    engineHooks.checkPages = bbs::checkPages;
    engine::installHooks(engineHooks);
}

}  // namespace door::session
