// The texts a caller is shown about the others, built here and nowhere else.
#include "door/shown/notices.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "common/names.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/store/line_ring.h"
#include "door/store/roster.h"
#include "door/store/store.h"
#include "door/terminal/output.h"

namespace door::shown {

using terminal::printCoded;
using terminal::printCodedText;
using terminal::printLocal;

namespace {

// A notice about one caller: its coded text before and after the name.
struct NoticeText {
    const char* before;
    const char* after;
};

constexpr NoticeText DROPPED = {"~@9*** @B", " @9dropped carrier.\n"};
// The spelling below is the program's own, as callers and sysops have always seen it: keep it.
constexpr NoticeText TIMED_OUT = {"~@C*** @E", " @Chas ran out of time.\n"};
constexpr NoticeText LEFT_GABBLENET = {"~@F*** @E", " @Fhas left Gabblenet!.\n"};
constexpr NoticeText HERE = {"~@F*** @E", " @Fis here.\n"};
constexpr NoticeText ENTERED = {"~@F*** @E", " @Fhas entered the room.\n"};
constexpr NoticeText LEFT_ROOM = {"~@F*** @E", " @Fhas left the room.\n"};
constexpr NoticeText ENTERED_OTHER = {"*** and entered the ", " room.\n"};
constexpr NoticeText WHISPER_FROM = {"~@F*** @E", " @Fwhispers: "};

// A name already passed through the rule, shown byte by byte as chat text of the door's own:
// nothing in it is read as a code.
void putShown(const char* shownName) {
    for (const char* p = shownName; *p; ++p) terminal::showChar(uint8_t(*p), 0);
}

void tellShown(const NoticeText& notice, const char* shownName) {
    printCodedText(notice.before);
    putShown(shownName);
    printCodedText(notice.after);
}

void tell(const NoticeText& notice, const char* name) { tellShown(notice, ShownName(name).text()); }

// A caller who leaves before this node has heard of his arrival (he dropped straight after
// entering, while this node was busy) has no name here: say nothing rather than a nameless line.
bool senderKnown(ChatEvent event) {
    if (store::knownName(event.fromNode)[0] != 0) return true;
    if (toggles().debug())
        printLocal("notice from node %u, who is not known here", unsigned(event.fromNode & 0x7F));
    return false;
}

void rosterNotice(ChatEvent) { scanNodeTable(false); }

void droppedNotice(ChatEvent event) {
    if (senderKnown(event)) tellDropped(store::knownName(event.fromNode));
}

void timeoutNotice(ChatEvent event) {
    if (senderKnown(event)) tellTimedOut(store::knownName(event.fromNode));
}

void sysopJoinNotice(ChatEvent) { tellSysopJoined(); }

void sysopLeaveNotice(ChatEvent) { tellSysopLeft(); }

using NoticeHandler = void (*)(ChatEvent event);
// The handlers of the notice codes, in code order from EV_ROSTER.
constexpr NoticeHandler noticeHandlers[EV_SYSOP_LEAVE - EV_ROSTER + 1] = {
    rosterNotice, droppedNotice, timeoutNotice, sysopJoinNotice, sysopLeaveNotice};

}  // namespace

void tellDropped(const char* name) { tell(DROPPED, name); }
void tellTimedOut(const char* name) { tell(TIMED_OUT, name); }
void tellLeftGabblenet(const char* name) { tell(LEFT_GABBLENET, name); }
void tellHere(const char* name) { tell(HERE, name); }
void tellEntered(const char* name) { tell(ENTERED, name); }

void tellRenamed(const char* oldName, const char* newName) {
    printCodedText("~@C");
    putShown(ShownName(oldName).text());
    printCodedText(" is now known as ");
    putShown(ShownName(newName).text());
    printCodedText(".\n");
}

void tellLeftRoom(const char* name, const char* enteredRoom) {
    tell(LEFT_ROOM, name);
    if (enteredRoom[0] != 0) tell(ENTERED_OTHER, enteredRoom);
}

void tellSysopJoined() { printCodedText("~@F*** the @BSysOp @Fhas joined this room.\n"); }
void tellSysopLeft() { printCodedText("~@F*** the @BSysOp @Fhas left this room.\n"); }
void tellLineModeOn() { printCodedText("~@F*** Switching to Line-by-Line mode...\n"); }
void tellWhisperFrom(const char* name) { tell(WHISPER_FROM, name); }
void tellMissedLines() {
    const unsigned missed = store::takeMissedLines();
    if (missed != 0) printCoded("~@C*** %u lines were missed.\n", missed);
}

void tellExpelled() { printCodedText("~@E*** You have been expelled from this room by the room owner.\n"); }

void tellWhisperAnswer(const RemoteText& answer) {
    const std::string word = answer.text;
    const ShownName shownBoard(answer.board);
    const char* board = shownBoard.text();
    auto nameAtBoard = [&] {
        putShown(ShownName(answer.name).text());
        terminal::showChar('@', 0);
        putShown(board);
    };
    if (word == WHISPER_DELIVERED) {
        printCodedText("~@C--- Whispered to @D");
        nameAtBoard();
        printCodedText("@C.\n");
    } else if (word == WHISPER_NOBODY) {
        printCodedText("~@C*** ");
        nameAtBoard();
        printCodedText(" is not in a linked room there: the whisper was not sent.\n");
    } else if (word == WHISPER_NO_BOARD) {
        printCodedText("~@C*** ");
        putShown(board);
        printCodedText(" is not a board linked to this one: the whisper was not sent.\n");
    } else if (word == WHISPER_AWAY) {
        printCodedText("~@C*** ");
        putShown(board);
        printCodedText(" cannot be reached now: the whisper was not sent.\n");
    } else if (word == WHISPER_UNANSWERED) {
        printCodedText("~@C*** ");
        putShown(board);
        printCodedText(" did not answer: the whisper to ");
        nameAtBoard();
        printCodedText(" may not have arrived.\n");
    }
}

void scanNodeTable(bool listPresent) {
    using Kind = store::RosterChange::Kind;
    const store::RosterScan scan = store::scanRoster(listPresent);
    for (const store::RosterChange& change : scan.changes) {
        switch (change.kind) {
        case Kind::Dropped:
            tellDropped(change.name);
            break;
        case Kind::Left:
            tellLeftGabblenet(change.name);
            break;
        case Kind::Renamed:
            tellRenamed(change.name, change.other);
            break;
        case Kind::Here:
            tellHere(change.name);
            break;
        case Kind::LeftRoom:
            tellLeftRoom(change.name, change.other);
            break;
        case Kind::Entered:
            tellEntered(change.name);
            break;
        }
    }
    if (scan.present == config().autoLineUsers && !toggles().lineMode() && toggles().autoLine()) {
        tellLineModeOn();
        toggles().setLineMode(true);
    }
}

bool handleNotice(ChatEvent event) {
    if (event.code < EV_ROSTER) return false;
    const unsigned kind = unsigned(event.code - EV_ROSTER);
    if (kind >= std::size(noticeHandlers)) return false;
    noticeHandlers[kind](event);
    return true;
}

PostedLine showPostedLine(ChatEvent event) {
    LineRecord line{};
    if (!store::readPostedLine(event, line)) return PostedLine::Shown;
    // What was missed comes first, where it was missed.
    tellMissedLines();
    // An expulsion binds only when it comes from the owner of the room this caller is in now (the
    // room file decides, as /GRANT moves the power at once): from anyone else it is nothing.
    const bool expulsion = line.text[0] == TEXT_CONTROL && line.text[1] == 'E';
    if (expulsion && (event.fromNode & 0x7F) != store::roomOwnerNow()) {
        if (toggles().debug())
            printLocal("*** expulsion from node %u, who does not own this room",
                       unsigned(event.fromNode & 0x7F));
        return PostedLine::Shown;
    }
    if (event.target == uint8_t(WHISPER_BASE + uint8_t(config().node))) {
        event.target = store::currentRoom().number;
        // Another board's whisper carries its own heading.
        if (line.text[0] != TEXT_REMOTE) tellWhisperFrom(store::knownName(event.fromNode));
    }
    const char* text = line.text;
    if (text[0] == TEXT_CONTROL) {
        // The only control text is the owner's expulsion; the room move is the commands' business.
        if (text[1] == 'E') {
            tellExpelled();
            return PostedLine::Expelled;
        }
        return PostedLine::Shown;
    }
    if (text[0] == TEXT_REMOTE) {
        // Only the link posts remote texts, from a node with no caller: one from a caller's node
        // (a whisper a door handed to a link since gone) is nobody's word.
        RemoteText remote;
        if (store::knownName(event.fromNode)[0] == 0 && decodeRemoteText(text, sizeof line.text, remote))
            showRemoteText(remote, event.fromNode);
        return PostedLine::Shown;
    }
    if (text[0] == TEXT_SYSTEM) {
        event.fromNode = 0;
        ++text;
    }
    terminal::showText(text, event.fromNode);
    return PostedLine::Shown;
}

void showRemoteText(const RemoteText& text, uint8_t source) {
    // Said lines are chat text of the speaker; every other kind also ends a said line going on.
    terminal::showRemoteSaid(text, source);
    char speaker[2 * sizeof(ShownName) + 2];
    std::snprintf(speaker, sizeof speaker, "%s@%s", ShownName(text.name).text(),
                  ShownName(text.board).text());
    switch (text.kind) {
    case RemoteKind::Said:
    case RemoteKind::SaidMore:
        break;
    case RemoteKind::Acted:
        // Marked with its board, so an action can never pass for a notice of this board.
        printCodedText("~@C[");
        putShown(ShownName(text.board).text());
        printCodedText("] ");
        for (const char* p = text.text; *p; ++p) terminal::showChar(uint8_t(*p), 0);
        if (terminal::lineLength() != 0) terminal::showChar('\r', 0);
        break;
    case RemoteKind::Entered:
        tellShown(ENTERED, speaker);
        break;
    case RemoteKind::Left:
        tellShown(LEFT_ROOM, speaker);
        break;
    case RemoteKind::Dropped:
        tellShown(DROPPED, speaker);
        break;
    case RemoteKind::TimedOut:
        // The board's own wording for a time-out, as its callers know it.
        tellShown(TIMED_OUT, speaker);
        break;
    case RemoteKind::Whispered:
    case RemoteKind::WhisperedMore:
        // Each part under the heading: a whisper never runs on into the room's text.
        tellShown(WHISPER_FROM, speaker);
        for (const char* p = text.text; *p; ++p) terminal::showChar(uint8_t(*p), 0);
        terminal::showChar('\r', 0);
        break;
    case RemoteKind::WhisperAnswer:
        tellWhisperAnswer(text);
        break;
    case RemoteKind::OutOfReach:
        printCodedText("~@C*** The other boards are out of reach.\n");
        break;
    case RemoteKind::BackInReach:
        printCodedText("~@C*** The other boards can be reached again.\n");
        break;
    default:
        break;
    }
}

}  // namespace door::shown
