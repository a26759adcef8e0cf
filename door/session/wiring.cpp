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

void storeSay(const char* text) { printCodedText(text); }
void storeLocal(const char* text) { printLocal("%s", text); }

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
    storeHooks.showRemote = terminal::showRemoteText;
    storeHooks.writeFailed = console::reportWriteFailure;
    store::installHooks(storeHooks);

    terminal::Hooks terminalHooks;
    terminalHooks.ownLineFinished = engine::ownLineFinished;
    terminalHooks.tap = console::captureChar;
    terminalHooks.statusDue = console::drawStatusLines;
    terminalHooks.readKey = console::readKeyEvent;
    terminalHooks.log = console::logActivity;
    terminal::installHooks(terminalHooks);

    console::Hooks consoleHooks;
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

}  // namespace door::session
