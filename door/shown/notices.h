// Everything a caller is shown about the others: the notices between nodes, the changes the
// node-table scan finds, posted lines and the texts of other boards. One function per notice;
// every stored or received name goes through the name rule (common/names.h) on its way.
#pragma once

#include <cstdint>

#include "common/event.h"
#include "common/remote_text.h"

namespace door::shown {

// The notices, each naming the caller it is about (a name as stored; shown by the rule).
void tellDropped(const char* name);
void tellTimedOut(const char* name);
void tellLeftGabblenet(const char* name);
void tellRenamed(const char* oldName, const char* newName);
void tellHere(const char* name);
void tellEntered(const char* name);
// Left this room; `enteredRoom` is the room entered, nothing said of it when empty.
void tellLeftRoom(const char* name, const char* enteredRoom);
void tellSysopJoined();
void tellSysopLeft();
void tellLineModeOn();
// The heading of a whisper, the whispered text following on its line.
void tellWhisperFrom(const char* name);
void tellExpelled();
// Tells in one line the posted lines that were missed since the last time (nothing when none).
void tellMissedLines();
// The link's answer to this caller's whisper for another board's caller.
void tellWhisperAnswer(const RemoteText& answer);

// Reads the node table and tells what changed (and the switch to line mode when the room has as
// many callers as option U sets).
void scanNodeTable(bool listPresent);

// Runs the handler of a notice code (EV_ROSTER, EV_DROPPED, EV_TIMEOUT, EV_SYSOP_JOIN,
// EV_SYSOP_LEAVE); false when the code has none.
bool handleNotice(ChatEvent event);

// What a received posted line turned out to be.
enum class PostedLine {
    Shown,     // shown to the caller (or nothing to show)
    Expelled,  // the owner of this caller's room expelled this caller from it (an expulsion from
               // anyone else is dropped unseen)
};
PostedLine showPostedLine(ChatEvent event);

// A text of another board that the link posted, from `source` (the link's node): said lines as
// chat text from "NAME@BOARD", everything else in the door's own texts.
void showRemoteText(const RemoteText& text, uint8_t source);

}  // namespace door::shown
