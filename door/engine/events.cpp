// The chat's wait loop and the dispatch of keys and of other nodes' events.
#include "door/engine/events.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/names.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/console/logs.h"
#include "door/console/remote_console.h"
#include "door/console/sysop.h"
#include "door/engine/flood.h"
#include "door/exchange/service.h"
#include "door/shown/notices.h"
#include "door/shown/service_texts.h"
#include "door/store/ignore.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/exchange.h"
#include "platform/wait.h"

namespace door::engine {

using exchange::pollEvent;
using exchange::sendEvent;
using exchange::service;

namespace {

// Passes between two looks of the wait loop's own at the caller's line while it does not sleep.
constexpr uint32_t LOOK_AGAIN_PASSES = 8;

// State of the wait loop; written here only.
struct EngineState {
    uint8_t lineInProgress = 0;
    uint32_t lastPageCheck = 0;
    uint32_t passesSinceSleep = 0;  // passes of the wait loop since it last slept
    // What this node's own keys typed since the last Enter, backspaces applied (after a wrap of
    // ordinary text: the part that moved on). Only this text runs as a command or is posted as
    // the caller's line; the screen line may also hold other nodes' text.
    char typed[terminal::LINE_BUFFER_SIZE] = {};
    uint16_t typedLength = 0;
    // Who typed it: the caller, or the sysop at this node's keyboard (the colour it is shown in).
    uint8_t typedSource = 0;
    // Every key of the typed line came from the sysop's keyboard.
    bool typedOnlySysop = false;
    // The terminal's shownCount() right after the typed line was last shown: anything shown
    // since then broke into it.
    uint32_t typedShownAt = 0;
    // The typed line is being shown again (its wrap posts and cuts nothing).
    bool reshowing = false;
};
EngineState engine;
Hooks hooks;

// The longest typed line: what the screen line can hold.
constexpr uint16_t TYPED_MAX = terminal::LINE_BUFFER_SIZE - 1;

// Line mode holds back everything from outside while a line is being typed.
bool holdingTraffic() { return engine.lineInProgress && toggles().lineMode(); }

// A key of this node's caller or sysop, as opposed to traffic of other nodes and the sysop's
// function keys.
bool ownKey(const ChatEvent& event) {
    return event.origin != ORIGIN_RECEIVED && event.origin != ORIGIN_NONE && event.fromNode != 0;
}

void clearTyped() {
    engine.typedLength = 0;
    engine.typed[0] = '\0';
}

bool typedBySysop() { return (engine.typedSource & SOURCE_SYSOP) != 0; }

// The sysop at this node's keyboard is held by no flood limit.
bool bySysop(const ChatEvent& event) {
    return event.origin == ORIGIN_SYSOP || (event.fromNode & SOURCE_SYSOP) != 0;
}

// An own key of character mode that goes out to the other nodes may go now (the flood limit);
// a key that stays here (line mode, a command line, the sysop's) always may.
bool ownKeyMayGo(const ChatEvent& event, bool own) {
    if (!own || bySysop(event) || toggles().lineMode()) return true;
    const bool commandLine = engine.typedLength == 0 ? event.code == '/' : isCommandLine();
    return commandLine || keyAllowed();
}

void noteTypedShown() { engine.typedShownAt = terminal::shownCount(); }

// Shows the typed line again from a fresh screen line, in its typist's colour and prefix.
void showTypedAgain() {
    engine.reshowing = true;
    if (terminal::lineLength() != 0) terminal::showChar(KEY_ENTER, 0);
    terminal::forgetLastSource();
    for (uint16_t i = 0; i < engine.typedLength; ++i)
        terminal::showChar(uint8_t(engine.typed[i]), engine.typedSource);
    engine.reshowing = false;
    noteTypedShown();
}

// A command line being typed is shown again once something else was shown after it, so the
// caller sees what Enter will run: at once when the interruption has ended its screen line,
// and in any case before the caller's next key (`beforeOwnKey`).
void reshowIfInterrupted(bool beforeOwnKey) {
    if (engine.reshowing || !isCommandLine() || terminal::shownCount() == engine.typedShownAt) return;
    if (!beforeOwnKey && terminal::lineLength() != 0) return;
    showTypedAgain();
}

// The typed text of an ordinary line up to `length` ends as a line of its own: posted in line
// mode, written to the transcript.
void finishTypedPart(uint16_t length) {
    if (length == 0) return;
    char text[terminal::LINE_BUFFER_SIZE];
    snprintf(text, sizeof text, "%.*s", int(length), engine.typed);
    // Posted as the wrapped line ends on screen: the caller hears at once when it went nowhere.
    if (toggles().lineMode() && (typedBySysop() || lineAllowed()) &&
        !store::postLine(store::currentRoom().number, text, typedBySysop()))
        terminal::tellUndone(terminal::Undone::Line);
    if (toggles().transcript()) {
        char name[NODE_NAME_SIZE + 1];
        snprintf(name, sizeof name, "%.*s", NODE_NAME_SIZE, store::ownNode().name);
        console::writeTranscript("%s> %s", ShownName(name).text(), text);
    }
}

// Adds an own key to the typed line; false when a full command line takes no more.
bool takeTyped(const ChatEvent& event) {
    if (engine.typedLength >= TYPED_MAX) {
        if (isCommandLine()) return false;
        // Ordinary text that other nodes' text kept from wrapping on this screen: end it here.
        finishTypedPart(engine.typedLength);
        clearTyped();
    }
    const bool sysopKey = (event.fromNode & SOURCE_SYSOP) != 0;
    engine.typedOnlySysop = engine.typedLength == 0 ? sysopKey : engine.typedOnlySysop && sysopKey;
    engine.typed[engine.typedLength++] = char(event.code);
    engine.typed[engine.typedLength] = '\0';
    engine.typedSource = event.fromNode;
    return true;
}

// Blocks until something can bring work: a key, a byte of the caller, an
// event of the service (unless held back), a signal or the next timer.
void idleUntilWork() {
    const bool watchExchange = service().inUse && !holdingTraffic();
    terminal::ExtraTimer pageTimer{engine.lastPageCheck, config().pageCheckSeconds};
    const bool pageTimerRuns = config().pageCheckSeconds != 0 && !holdingTraffic();
    int timeoutMs = terminal::secondsToNextTimer(pageTimerRuns ? &pageTimer : nullptr) * 1000;
    // The link's own deadlines: the next look for the service while it is not reached (the client
    // reconnects from inside its calls), the end of holding what is sent, another look at a node
    // said to be gone. They are served only while traffic is not held back: none is due then.
    if (!holdingTraffic()) {
        for (const int lookMs : {exchange::msToNextLook(), shown::msToGoneLook()})
            if (lookMs >= 0 && (timeoutMs < 0 || lookMs < timeoutMs)) timeoutMs = lookMs;
    }
    const int missedDue = store::missedLinesDueInMs();
    if (missedDue >= 0 && !holdingTraffic() && (timeoutMs < 0 || missedDue < timeoutMs))
        timeoutMs = missedDue;
    waitForInput(timeoutMs, watchExchange);
}

// A key of a caller this one ignores: never shown. Notices stay (they are the door's own), and
// posted lines are judged when read (an owner's expulsion binds all the same). The sysop at his
// keyboard is never ignored.
bool fromIgnored(const ChatEvent& event) {
    if (event.fromNode == 0 || (event.fromNode & SOURCE_SYSOP) != 0) return false;
    if ((event.code >= EV_ROSTER && event.code <= EV_SYSOP_LEAVE) || event.code >= EV_LINE_BASE) return false;
    return store::isIgnored(store::knownName(event.fromNode));
}

// Tells what changed in the link. Once it is back (or found late), this node reads the node table
// again and asks the others to: whatever came and went meanwhile reached nobody.
void lookAtLink() {
    const exchange::LinkNews news = exchange::linkChange();
    shown::tellLinkChange(news);
    if (news.change == exchange::LinkChange::Back || news.change == exchange::LinkChange::Found ||
        news.change == exchange::LinkChange::Accepted) {
        console::renewMonitor();
        shown::scanNodeTable(false);
        announceRosterChange();
    }
}

bool acceptedHere(const ChatEvent& event) {
    if (fromIgnored(event)) return false;
    if (event.target == TARGET_ALL || event.target == store::currentRoom().number) return true;
    if (event.target != uint8_t(WHISPER_BASE + uint8_t(config().node))) return false;
    // A line the sysop sent to this node is read even while whispers are refused: it may be his
    // control text (the reader drops anything else of it then).
    return !(store::ownNode().flags & NODE_NO_WHISPERS) ||
           ((event.fromNode & SOURCE_SYSOP) != 0 && event.code >= EV_LINE_BASE);
}

void dispatchBackspace(ChatEvent event) {
    if (!ownKey(event)) {
        // Another node's caller erases on the screen line; the typed line stays as it is.
        if (terminal::lineLength() == 0) return;
        for (uint8_t code : {KEY_BACKSPACE, uint8_t(' '), KEY_BACKSPACE})
            terminal::showChar(code, event.fromNode);
        return;
    }
    if (engine.typedLength == 0) return;
    if (!ownKeyMayGo(event, true)) return;
    const bool commandLine = isCommandLine();
    engine.typed[--engine.typedLength] = '\0';
    if (!toggles().lineMode() && !commandLine) {
        event.code = KEY_BACKSPACE;
        sendEvent(event);
    }
    if (terminal::lineLength() != 0) {
        for (uint8_t code : {KEY_BACKSPACE, uint8_t(' '), KEY_BACKSPACE})
            terminal::showChar(code, event.fromNode);
    } else if (commandLine) {
        // The erased key is on an earlier screen line (the command line wrapped): show what is left.
        showTypedAgain();
    }
}

void dispatchEnter(ChatEvent event, Dispatched& done) {
    const bool own = ownKey(event);
    // Only this node's own Enter runs a command line, and only what this node typed: another
    // node's Enter ends the screen line, and another node's text on the screen line is never
    // part of the command.
    if (own && isCommandLine()) {
        done.outcome = Outcome::CommandLine;
        snprintf(done.commandLine, sizeof done.commandLine, "%s", engine.typed);
        done.bySysop = engine.typedOnlySysop && (event.fromNode & SOURCE_SYSOP) != 0;
        clearTyped();
    } else {
        if (!toggles().lineMode() && !ownKeyMayGo(event, own)) return;
        const bool ownLine = own && engine.typedLength != 0;
        if (toggles().transcript() && ownLine)
            console::writeTranscript("%s> %s", ShownName(store::ownNode().name).text(), engine.typed);
        bool posted = true;
        if (toggles().lineMode() && ownLine) {
            // A line beyond the flood limit goes to nobody (the caller is told once).
            if (typedBySysop() || lineAllowed())
                posted = store::postLine(store::currentRoom().number, engine.typed, typedBySysop());
        } else
            sendEvent(event);
        terminal::showChar(KEY_ENTER, event.fromNode);
        if (own) clearTyped();
        if (!posted) terminal::tellUndone(terminal::Undone::Line);
    }
    engine.lineInProgress = 0;
    terminal::forgetLastSource();
}

}  // namespace

void installHooks(const Hooks& installed) { hooks = installed; }

void resetEngine() {
    engine = EngineState{};
    resetFlood();
    shown::resetGoneLooks();
}

bool lineInProgress() { return engine.lineInProgress != 0; }

uint32_t lastPageCheck() { return engine.lastPageCheck; }

void ownLineFinished(bool wordCarried, uint16_t carried) {
    // A command line goes on over the wrap: Enter runs all of it.
    if (engine.reshowing || isCommandLine()) return;
    const uint16_t kept = carried < engine.typedLength ? carried : engine.typedLength;
    uint16_t finished = uint16_t(engine.typedLength - kept);
    if (wordCarried && finished > 0 && engine.typed[finished - 1] == ' ') --finished;  // the blank cut at
    finishTypedPart(finished);
    if (toggles().lineMode()) engine.lineInProgress = 0;
    memmove(engine.typed, engine.typed + engine.typedLength - kept, kept);
    engine.typedLength = kept;
    engine.typed[kept] = '\0';
    if (wordCarried) engine.lineInProgress = 1;
}

ChatEvent waitForEvent() {
    for (;;) {
        terminal::endIfCarrierLost(terminal::CarrierWatch::WaitLoop);
        if (!holdingTraffic() && pageCheckDue() && hooks.checkPages) hooks.checkPages();
        reshowIfInterrupted(false);
        // Between two turns of the wait loop (which watches the caller's line), the line is asked
        // again only every few passes: a node busy with other nodes' events still sees its
        // caller's keys and carrier within them, and one that sleeps between events, as nodes
        // mostly do, never asks twice.
        const bool lookAgain = ++engine.passesSinceSleep % LOOK_AGAIN_PASSES == 0;
        if (terminal::pollInput(lookAgain)) {
            ChatEvent event = console::readKeyEvent();
            if (event.origin != ORIGIN_NONE) engine.lineInProgress = 1;
            return event;
        }
        if (!holdingTraffic()) {
            ChatEvent event;
            const exchange::Polled polled = pollEvent(event);
            if (polled == exchange::Polled::Event) {
                if (acceptedHere(event)) {
                    event.origin = ORIGIN_RECEIVED;
                    return event;
                }
                continue;  // dropped; look again at once, more may be waiting
            }
            if (polled == exchange::Polled::NodeGone) {
                shown::tellNodeGone(event.fromNode);
                continue;
            }
            lookAtLink();
            shown::lookAgainAtGone();
            shown::tellUnreachedNodes();
            shown::tellLostEvents();
            // Nothing more waits: lines missed in the last run are told once no more came.
            if (store::missedLinesDueInMs() == 0) shown::tellMissedLines();
        }
        idleUntilWork();
        engine.passesSinceSleep = 0;
    }
}

namespace {

void dispatchKeyOrNotice(ChatEvent event, bool own, Dispatched& done) {
    const uint8_t code = event.code;
    // A character above 0x7F: typed on this node's line or keyboard (the sysop's included: a key
    // byte is never a notice code), or received under its code.
    const bool typedHere =
        event.origin == ORIGIN_REMOTE || event.origin == ORIGIN_LOCAL || event.origin == ORIGIN_SYSOP;
    const uint8_t high = typedHere ? (highCharCode(code) != 0 ? code : 0)
                                   : (event.origin == ORIGIN_RECEIVED ? highCharOfCode(code) : 0);
    if (high != 0) {
        if (typedHere) {
            // Typed here: part of the caller's typed line like any other key (line mode posts it,
            // a command holds it), and on its way to the others before the echo.
            ChatEvent typedKey = event;
            typedKey.code = high;
            if (!ownKeyMayGo(typedKey, own)) return;
            if (own && !takeTyped(typedKey)) return;
            if (!toggles().lineMode() && !isCommandLine()) {
                event.code = highCharCode(high);
                sendEvent(event);
            }
        }
        terminal::showChar(high, event.fromNode);
        return;
    }
    // Any other byte above 0x7F the sysop typed has no code to travel under: no notice either.
    if (event.origin == ORIGIN_SYSOP && code >= 0x80) return;
    // Typed here above 0x7F, yet no event carries it (a box-drawing character from a UTF-8
    // terminal): no key, and never read as the notice or posted line of that code.
    if (typedHere && code >= 0x80) return;
    if (code >= 0x20 && code <= 0x7F) {
        if (!ownKeyMayGo(event, own)) return;
        if (own && !takeTyped(event)) return;
        // The other nodes first, then the echo: the key is on its way before this node draws it.
        if (!toggles().lineMode() && !isCommandLine()) sendEvent(event);
        terminal::showChar(code, event.fromNode);
        return;
    }
    if (code == KEY_BACKSPACE) {
        dispatchBackspace(event);
        return;
    }
    if (code == KEY_ENTER) {
        dispatchEnter(event, done);
        return;
    }
    if (code >= EV_LINE_BASE) {
        switch (shown::showPostedLine(event)) {
        case shown::PostedLine::Expelled:
            done.outcome = Outcome::Expelled;
            break;
        case shown::PostedLine::Muted:
            applySysopControl(shown::CONTROL_MUTE);
            break;
        case shown::PostedLine::Unmuted:
            applySysopControl(shown::CONTROL_UNMUTE);
            break;
        case shown::PostedLine::Kicked:
            applySysopControl(shown::CONTROL_KICK);
            break;
        case shown::PostedLine::Shown:
            break;
        }
        return;
    }
    if (code >= EV_ROSTER && code <= EV_NOTICE_LAST) shown::handleNotice(event);
}

}  // namespace

Dispatched dispatchEvent(ChatEvent event) {
    Dispatched done;
    const bool own = ownKey(event);
    if (own) reshowIfInterrupted(true);
    dispatchKeyOrNotice(event, own, done);
    if (own)
        noteTypedShown();
    else
        reshowIfInterrupted(false);
    return done;
}

void applySysopControl(char control) {
    switch (control) {
    case shown::CONTROL_MUTE:
        setMuted(true);
        break;
    case shown::CONTROL_UNMUTE:
        setMuted(false);
        break;
    case shown::CONTROL_KICK:
        toggles().requestLeave();
        break;
    default:
        break;
    }
}

bool isCommandLine() { return engine.typedLength != 0 && engine.typed[0] == '/'; }

const char* typedText() { return engine.typed; }

uint16_t typedLength() { return engine.typedLength; }

bool pageCheckDue() {
    if (config().pageCheckSeconds == 0) return false;
    const int32_t since = int32_t(terminal::lastTimeSample() - engine.lastPageCheck);
    if (since > int32_t(config().pageCheckSeconds)) {
        engine.lastPageCheck = terminal::lastTimeSample();
        return true;
    }
    return false;
}

void announceRosterChange() { sendEvent(rosterChanged()); }

}  // namespace door::engine
