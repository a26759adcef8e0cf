// The door's entry: start-up in its fixed order, one chat session, and the
// shutdown that undoes it, with the exit code the BBS sees for every way out.

#include "door/session/session.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/version.h"
#include "door/actions/actions.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/bbs/nodeinfo.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/commands/sysop_powers.h"
#include "door/console/logs.h"
#include "door/console/remote_console.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/exchange/service.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/dropfiles.h"
#include "door/session/options.h"
#include "door/session/session_internal.h"
#include "door/shown/service_texts.h"
#include "door/store/ignore.h"
#include "door/store/store.h"
#include "door/terminal/display.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/caller_line.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/line_transport.h"
#include "platform/shared_files.h"
#include "platform/wait.h"

namespace door::session {

using namespace terminal;
namespace {

constexpr uint8_t ATTR_STATUS = 0x70;
constexpr uint8_t ATTR_NORMAL = 0x0F;

// ---- the BBS, failures ----------------------------------------------------------

// Remote Access or another BBS: bbs (GBNET_BBS) = ra or other says; else a drop file read without a
// USERON.BBS beside it is another BBS's.
void decideBbsKind() {
    const gbconfig::Value& bbs = configuration().get(gbconfig::Key::Bbs);
    const char* kind = bbs.text.empty() ? nullptr : bbs.text.c_str();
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

// A door that cannot start tells it where someone will see it: the caller gets one short line,
// and the whole local screen goes to standard error (the BBS's log) and to the activity log.
// Each line as it was written, however many rows of the screen it took: a path is never cut in two.
void reportStartupFailure() {
    const bool toStderr = localScreenHeadless() || !sameFile(2, consoleFd());
    std::string line;
    for (int r = 1; r <= consoleHeight();) {
        r += consoleLineText(r, line);
        if (line.empty() || line.rfind(" Gabblenet! Version", 0) == 0) continue;  // the banner
        if (toStderr) {
            const std::string text = "gbnet: " + line + "\n";
            writeAll(2, text.data(), text.size());
        }
        if (config().nodePath[0] != '\0' && config().argc >= 2) console::logActivity(line.c_str());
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
    } else if (localScreenHeadless() &&
               (config().bbsLaunch || stdioMayBeCaller(config().argc, config().argv)) && isTerminal(1)) {
        writeAll(1, notice, sizeof notice - 1);
    }
}

// ---- start-up and shutdown ---------------------------------------------------

struct Startup {
    bool nodeInfoOpened = false;
};

// After the shared files failed: when their directory is not there at all, the sysop is told so
// and where it was set, beside the failures of each file.
void tellMissingNodeDirectory() {
    const char* dir = config().nodePath;
    if (dir[0] == '\0' || isDirectory(dir)) return;
    const gbconfig::Value& nodeDir = configuration().get(gbconfig::Key::NodeDir);
    printLocal("*** directory %s of the shared files not found (set node_dir or G!NODE, now from %s).", dir,
               nodeDir.source == gbconfig::Source::Default ? "the default" : nodeDir.origin.c_str());
}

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

// Another door runs on this node: said on the local screen, and by the start-up failure report on
// the standard error and to the caller; exit 1.
// The running door's local-screen file is left to it.
bool nodeRefused = false;
[[noreturn]] void refuseNodeInUse() {
    nodeRefused = true;
    printLocal("*** Node %u is already in use by a running Gabblenet! door.", unsigned(config().node));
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
        reportStartupFailure();
        return shutdownFrom(2, state);
    }

    if (!store::openSharedFiles()) {
        // The reasons are on the local screen; its copy may live in the directory that failed.
        tellMissingNodeDirectory();
        reportStartupFailure();
        return shutdownFrom(1, state);
    }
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

    if (commands::refusedByBan(store::ownNode().name, profile::currentAlias().realName))
        return shutdownFrom(1, state);
    commands::keepStandingMute(store::ownNode().name);
    if (!store::loadIgnoreList(profile::currentAlias().realName))
        printLocal("*** Unable to read %s: this caller ignores nobody for now.", store::IGNORE_FILE);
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
    shown::tellServiceFound(exchange::detectService());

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
    if (argc == 2 && argv[1] != nullptr && strcmp(argv[1], SHOW_CONFIG_OPTION) == 0)
        return showConfiguration();
    int code = 15;
    try {
        code = runDoor(argc, argv);
    } catch (const DoorExit& exit) {
        code = exit.code;
        reportStartupFailure();
    }
    // A clean end: the node is let go in words, so the others are not told it vanished.
    exchange::leaveService();
    console::stopMonitor();
    if (localScreenHeadless()) {
        if (!nodeRefused) openMirror(false);
        closeMirror();
    } else {
        leaveScreenOnTerminal();
    }
    return code;
}

void requireShare() {
    store::forgetKnownNodes(true);
    if (!shareLoaded()) {
        printLocal("SHARE must be installed, aborting...");
        endDoor(255);
    }
}

void resetDoorState() {
    resetBase();
    store::resetStore();
    terminal::resetOutput();
    terminal::resetInput();
    console::resetConsole();
    engine::resetEngine();
    exchange::resetService();
    commands::resetCommands();
    bbs::resetNodeInfo();
    profile::resetProfile();
    actions::resetActions();
    resetLocalScreen();
    resetCharsetProbe();
    nodeRefused = false;
    wireLayers();
}

}  // namespace door::session
