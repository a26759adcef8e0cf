// Posting whole texts through the line ring and reading them on receipt.
#include "door/store/line_ring.h"

#include <cstdio>
#include <cstring>

#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/exchange/service.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/dosfile.h"

namespace door::store {

namespace {

constexpr long LINE_RECORD = sizeof(LineRecord);

uint8_t ownNodeNumber() { return uint8_t(config().node); }

}  // namespace

bool postLine(uint8_t target, const char* text, bool bySysop) {
    LineRecord line{};
    line.node = ownNodeNumber();
    line.room = currentRoom().number;
    std::snprintf(line.text, sizeof line.text, "%s", text);

    // The slot is taken, and the text written, under the room record's lock, so two nodes of one
    // room never share a slot.
    uint8_t slot = 0;
    bool written = false;
    {
        const RoomLock lock = lockRoomRecord(currentRoom().number, LockReport::Silent);
        RoomRecord room{};
        if (readRoomAt(currentRoom().number, room)) {
            slot = uint8_t((room.lastSlot + 1) % LINE_SLOTS);
            room.lastSlot = slot;
            // A room record left unwritten is told to the sysop; the line itself can still go out.
            (void)writeRoomAt(currentRoom().number, room);
        } else {
            // An unreadable record is left alone rather than written back as garbage; the slot
            // then follows this node's own last one.
            slot = uint8_t((lastPostedSlot() + 1) % LINE_SLOTS);
        }
        setLastPostedSlot(slot);
        written = writeShared(WritePath::LineFile, long(slot) * LINE_RECORD, &line, sizeof line);
        if (written && toggles().commit()) commitFile(files().lineFile);
    }
    // An event for a slot that still holds an older text would show that text as this one.
    if (!written) return false;
    const uint8_t from = uint8_t(ownNodeNumber() | (bySysop ? SOURCE_SYSOP : 0));
    // Written, but reaching nobody while the link is down: not sent either.
    return exchange::sendEvent(ChatEvent{uint8_t(EV_LINE_BASE + slot), from, target, ORIGIN_LOCAL});
}

bool readPostedLine(ChatEvent event, LineRecord& line) {
    line = LineRecord{};
    if (event.code < EV_LINE_BASE || event.code >= EV_LINE_BASE + LINE_SLOTS) return false;
    if (dosSeek(files().lineFile, long(event.code - EV_LINE_BASE) * LINE_RECORD, SEEK_SET) < 0)
        return false;
    if (dosRead(files().lineFile, &line, sizeof line) != LINE_RECORD) return false;
    line.text[sizeof line.text - 1] = 0;

    // Rooms share the ring: by the time a late reader gets here the slot may hold another room's
    // text (a private room's too). Show it only when it is still what the event announced.
    const uint8_t sender = event.fromNode & 0x7F;
    const bool toRoom = event.target != TARGET_ALL && event.target < WHISPER_BASE;
    if (line.node != sender || (toRoom && line.room != event.target)) {
        if (toggles().debug()) {
            local("*** slot %u overwritten (node %u room %u, expected node %u room %u)",
                  unsigned(event.code - EV_LINE_BASE), unsigned(line.node), unsigned(line.room),
                  unsigned(sender), unsigned(event.target));
        }
        return false;
    }

    return true;
}

}  // namespace door::store
