// The line ring of the shared chat files, as every program that posts into a room takes part in
// it (the doors and the link): the room record's lock, the slot taken from the room record and
// the text written to it under that lock, and the reading of an announced slot. It sits above
// platform/ (the shared files' locks and reads) and below the programs.
#pragma once

#include <cstdint>

#include "common/shared_records.h"
#include "platform/dosfile.h"

namespace shared_files {

// How every program opens the shared chat files: deny-none, read-write, so the region locks of
// one bind the others.
inline constexpr int SHARED_FILE_MODE = DOS_READWRITE | DOS_BINARY | DOS_DENY_NONE;

// Tries at a room record another program holds locked, a pause of a few milliseconds each: a
// poster holds it for a read and two writes, so running out of tries means a holder that hangs.
inline constexpr int ROOM_LOCK_ATTEMPTS = 1000;

// Takes the lock of room record `number` (1-127) on the open room file: at once, or after its
// holder let go, within ROOM_LOCK_ATTEMPTS tries. False when it was not taken (a number out of
// range, a file that is not open, a holder that never lets go).
bool lockRoomRecord(int roomFile, int number);
void unlockRoomRecord(int roomFile, int number);

// Reads room record `number` whole; false when the file holds no whole record there.
bool readRoomRecord(int roomFile, int number, RoomRecord& room);

enum class PostResult {
    Posted,
    NotLocked,       // the room record's lock was not had: nothing written
    RoomUnreadable,  // no whole room record to take the slot from: nothing written
    RoomNotWritten,  // the taken slot could not be kept in the room record: nothing written
    LineNotWritten,  // the slot was taken but its text could not be written
};

struct Post {
    PostResult result = PostResult::NotLocked;
    uint8_t slot = 0;    // the slot written, when Posted
    uint32_t check = 0;  // lineCheck of the record written, when Posted: its event carries it
};

// The check of a slot's 83 bytes that a line's event carries beside its word, so a reader can
// tell the slot it was announced from a later text written over it (by the same node in the same
// room too). Never 0: 0 is the event of a sender that carries no check. The file keeps its format.
uint32_t lineCheck(const LineRecord& line);

// Posts `line` (its node, room and text as the caller filled them) into the next slot of room
// record `number`: under the record's lock the slot after its last one is taken, kept in the
// record, and the text written there. Only a Posted slot may be announced: any other slot still
// holds an older text. A record that cannot be read whole is never written back, and no slot is
// guessed for it: a guessed slot would overwrite another poster's line before its readers read it.
// With `commit` the line file is committed to the disk before the lock is let go.
Post postLine(int roomFile, int lineFile, int number, const LineRecord& line, bool commit = false);

// Reads slot `slot` of the line file into `line` (text ended in bounds) and tells whether it
// still holds what was announced by an event from `fromNode` to `target`: rooms share the ring,
// and by the time a late reader gets there the slot may hold another node's or room's text. The
// sender's sysop bit (0x80) is ignored; a whisper's slot matches on the sender alone. With a
// `check` (not 0) the slot must also hold exactly the bytes that were announced.
bool readAnnouncedLine(int lineFile, int slot, uint8_t fromNode, uint8_t target, LineRecord& line,
                       uint32_t check = 0);

}  // namespace shared_files
