// Posting whole texts through the line ring and reading them on receipt.
#include "door/store/line_ring.h"

#include <cstdio>
#include <cstring>

#include "common/file_names.h"
#include "common/shared_files/line_slots.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/base/write_failures.h"
#include "door/exchange/service.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/clock.h"
#include "platform/dosfile.h"

namespace door::store {

namespace {

uint8_t ownNodeNumber() { return uint8_t(config().node); }

// Lines announced to this node whose slots held a later text by the time they were read, not yet
// told to the caller.
unsigned missed = 0;
uint64_t lastMissMs = 0;  // when the last of them was found

}  // namespace

bool postLine(uint8_t target, const char* text, bool bySysop) {
    LineRecord line{};
    line.node = ownNodeNumber();
    line.room = currentRoom().number;
    // Cut to the field (the rest stays zero), as every posted line is.
    const size_t length = strnlen(text, sizeof line.text - 1);
    std::memcpy(line.text, text, length);
    line.text[length] = '\0';

    // The slot is taken, and the text written (and committed with option E), under the room
    // record's lock, so two nodes of one room never share a slot.
    const shared_files::Post post = shared_files::postLine(files().roomFile, files().lineFile,
                                                           currentRoom().number, line, toggles().commit());
    // Told to the sysop once per run of failures, as every shared write is: a room record that was
    // not locked, read or written whole leaves the line unposted, as does a line not written.
    using shared_files::PostResult;
    const int error = dosLastError();
    const bool roomKept = post.result == PostResult::Posted || post.result == PostResult::LineNotWritten;
    if (failureToReport(WritePath::RoomFile, roomKept))
        writeFailed("Unable to write %s (%d)...", ROOM_FILE, error);
    if (failureToReport(WritePath::LineFile, post.result != PostResult::LineNotWritten))
        writeFailed("Unable to write %s (%d)...", LINE_FILE, error);
    // An event for a slot that still holds an older text would show that text as this one.
    if (post.result != PostResult::Posted) return false;
    setLastPostedSlot(post.slot);
    const uint8_t from = uint8_t(ownNodeNumber() | (bySysop ? SOURCE_SYSOP : 0));
    // Written, but reaching nobody while the link is down: not sent either.
    return exchange::sendEvent(
        ChatEvent{uint8_t(EV_LINE_BASE + post.slot), from, target, ORIGIN_LOCAL, post.check});
}

bool readPostedLine(ChatEvent event, LineRecord& line) {
    line = LineRecord{};
    if (event.code < EV_LINE_BASE || event.code >= EV_LINE_BASE + LINE_SLOTS) return false;
    // Rooms share the ring: by the time a late reader gets here the slot may hold another room's
    // text (a private room's too). Show it only when it is still what the event announced.
    const int slot = event.code - EV_LINE_BASE;
    if (!shared_files::readAnnouncedLine(files().lineFile, slot, event.fromNode, event.target, line,
                                         event.check)) {
        const uint8_t sender = event.fromNode & 0x7F;
        // Overwritten before this node got to it, or unreadable: either way a line the caller
        // does not see, told as missed.
        ++missed;
        lastMissMs = monotonicMs();
        if (toggles().debug()) {
            local("*** slot %u overwritten (node %u room %u, expected node %u room %u)",
                  unsigned(event.code - EV_LINE_BASE), unsigned(line.node), unsigned(line.room),
                  unsigned(sender), unsigned(event.target));
        }
        return false;
    }

    return true;
}

unsigned takeMissedLines() {
    const unsigned count = missed;
    missed = 0;
    return count;
}

int missedLinesDueInMs() {
    if (missed == 0) return -1;
    const uint64_t since = monotonicMs() - lastMissMs;
    return since >= MISSED_TELL_GRACE_MS ? 0 : int(MISSED_TELL_GRACE_MS - since);
}

void resetMissedLines() { missed = 0; }

}  // namespace door::store
