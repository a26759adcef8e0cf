// The room record's lock, the slot post and the announced slot's read of the line ring.
#include "common/shared_files/line_slots.h"

#include <cstdio>

#include "common/event.h"
#include "platform/host.h"

namespace shared_files {
namespace {

constexpr long ROOM_RECORD = sizeof(RoomRecord);
constexpr long LINE_RECORD = sizeof(LineRecord);
constexpr int ROOM_NUMBER_MAX = 127;

bool lockRefusal(int error) {
    return error == DOS_ERR_ACCESS_DENIED || error == DOS_ERR_SHARING || error == DOS_ERR_LOCK;
}

bool validRoom(int number) { return number >= 1 && number <= ROOM_NUMBER_MAX; }

uint32_t roomOffset(int number) { return uint32_t(number - 1) * uint32_t(ROOM_RECORD); }

// Reads exactly size bytes at offset (waiting out a holder's lock on the range).
bool readWhole(int handle, long offset, void* record, size_t size) {
    if (handle < 0 || dosSeek(handle, offset, SEEK_SET) < 0) return false;
    // A short read counts as a failure, so a record cut off by the end of the file is not taken
    // for a whole one.
    return readWithRetry(handle, record, size) == int(size);
}

bool writeWhole(int handle, long offset, const void* record, size_t size) {
    return handle >= 0 && dosSeek(handle, offset, SEEK_SET) >= 0 && dosWriteAll(handle, record, size);
}

}  // namespace

bool lockRoomRecord(int roomFile, int number) {
    if (roomFile < 0 || !validRoom(number)) return false;
    for (int attempt = 0; attempt < ROOM_LOCK_ATTEMPTS; ++attempt) {
        const int error = dosLock(roomFile, roomOffset(number), uint32_t(ROOM_RECORD));
        if (error == 0) return true;
        // Only another holder is worth waiting for; a file that is not open never gets better.
        if (!lockRefusal(error)) return false;
        // The pause runs 1, 2, 3, 1 and so on, which makes it less likely that two waiting
        // programs retry in step.
        platformRetryPause(1 + attempt % 3);
    }
    return false;
}

void unlockRoomRecord(int roomFile, int number) {
    // The range must be the same one lockRoomRecord took; the guards mirror its own, so a number
    // it refused is not unlocked here.
    if (roomFile >= 0 && validRoom(number)) dosUnlock(roomFile, roomOffset(number), uint32_t(ROOM_RECORD));
}

bool readRoomRecord(int roomFile, int number, RoomRecord& room) {
    room = RoomRecord{};
    if (!validRoom(number)) return false;
    return readWhole(roomFile, long(number - 1) * ROOM_RECORD, &room, sizeof room);
}

Post postLine(int roomFile, int lineFile, int number, const LineRecord& line, bool commit) {
    Post post;
    // The default result is NotLocked, so returning post untouched already reports the right
    // failure.
    if (!lockRoomRecord(roomFile, number)) return post;
    RoomRecord room{};
    // The record is read only after the lock is held. Read earlier, two posters in the room could
    // see the same last slot and write over each other.
    if (!readRoomRecord(roomFile, number, room)) {
        post.result = PostResult::RoomUnreadable;
    } else {
        // The sum is an int, so 255 does not wrap before the remainder. Slot 39 is followed by 0,
        // and a stray value such as 200 still lands in the ring, at 1.
        const uint8_t next = uint8_t((room.lastSlot + 1) % LINE_SLOTS);
        room.lastSlot = next;
        // The room record goes first: if it cannot be kept, the ring is still untouched. If the
        // line write fails afterwards, the slot is merely passed over, and the next post takes the
        // one after it.
        if (!writeWhole(roomFile, long(number - 1) * ROOM_RECORD, &room, sizeof room)) {
            post.result = PostResult::RoomNotWritten;
        } else if (!writeWhole(lineFile, long(next) * LINE_RECORD, &line, sizeof line)) {
            post.result = PostResult::LineNotWritten;
        } else {
            post.result = PostResult::Posted;
            post.slot = next;
            post.check = lineCheck(line);
            if (commit) commitFile(lineFile);
        }
    }
    // Every outcome after the lock was taken comes through here; an early return above would leave
    // the room locked for the other programs.
    unlockRoomRecord(roomFile, number);
    return post;
}

uint32_t lineCheck(const LineRecord& line) {
    // FNV-1a over the record's bytes as they lie in the file.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&line);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < sizeof line; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash == 0 ? 1 : hash;
}

bool readAnnouncedLine(int lineFile, int slot, uint8_t fromNode, uint8_t target, LineRecord& line,
                       uint32_t check) {
    line = LineRecord{};
    if (slot < 0 || slot >= LINE_SLOTS) return false;
    if (!readWhole(lineFile, long(slot) * LINE_RECORD, &line, sizeof line)) return false;
    // This has to come before the text is ended below, since that may change the last byte and
    // with it the hash.
    if (check != 0 && lineCheck(line) != check) return false;
    line.text[sizeof line.text - 1] = '\0';
    // Only a target below WHISPER_BASE that is not TARGET_ALL is a room number; for the others the
    // slot's room is not compared.
    const bool toRoom = target != TARGET_ALL && target < WHISPER_BASE;
    return line.node == (fromNode & uint8_t(~SOURCE_SYSOP)) && (!toRoom || line.room == target);
}

}  // namespace shared_files
