// Who was expelled from which room lately: GBNT!XPL.GBD in the node directory, written by the
// room's owner when she expels, read by the expelled caller's door at every room change (his next
// session's too), one fixed record per caller and room.
#pragma once

#include <cstddef>
#include <cstdint>

namespace door::store {

inline constexpr char EXPEL_FILE[] = "GBNT!XPL.GBD";
// A record: the caller's chat name (36 bytes), the room's name (40 bytes), both NUL-padded and
// upper case, then the end of the bar in calendar seconds (4 bytes, little-endian). A name field
// starting with NUL, or a bar whose time is over, is a free record.
inline constexpr size_t EXPEL_NAME_SIZE = 36;
inline constexpr size_t EXPEL_ROOM_SIZE = 40;
inline constexpr size_t EXPEL_RECORD_SIZE = EXPEL_NAME_SIZE + EXPEL_ROOM_SIZE + 4;

// Bars the caller from the room until `until`. False when the file could not be written.
bool addExpelBar(const char* name, const char* room, uint32_t until, uint32_t now);
// When the caller's bar from the room ends; 0 when there is none in force (or the file cannot be
// read).
uint32_t expelBarUntil(const char* name, const char* room, uint32_t now);

}  // namespace door::store
