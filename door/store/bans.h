// Names the sysop banned from the door, for a time or for good, and the names he muted:
// GBNT!BAN.GBD in the node directory, one fixed record per name and kind, changed one record at a
// time under the file's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace door::store {

inline constexpr char BAN_FILE[] = "GBNT!BAN.GBD";
// A record: the name (36 bytes, NUL-padded, upper case), then the end of the ban in calendar
// seconds (4 bytes, little-endian; 0: for good), then its kind (1 byte: 0 a ban, 'M' muted), then
// 23 bytes kept zero. A name field starting with NUL is a free record.
inline constexpr size_t BAN_NAME_SIZE = 36;
inline constexpr size_t BAN_RECORD_SIZE = 64;

struct Ban {
    std::string name;
    uint32_t until = 0;  // 0: for good
};

// The bans in force at `now` (those whose time is over are left out).
bool readBans(uint32_t now, std::vector<Ban>& bans);
// The ban in force on a name (compared without regard to case); false for none, or when the file
// cannot be read (then `unreadable` is set).
bool findBan(const char* name, uint32_t now, Ban& ban, bool* unreadable = nullptr);
// Bans the name until `until` (0: for good), replacing an earlier ban of it. False when the file
// could not be written.
bool addBan(const char* name, uint32_t until);
// Lifts the ban of a name. `found` tells whether there was one. False when the file could not be
// written.
bool liftBan(const char* name, bool& found);

// The sysop muted the name, or no longer does: kept for the caller's next session. False when the
// file could not be written.
bool setMutedName(const char* name, bool muted);
// The name is muted (false when the file cannot be read).
bool mutedName(const char* name);

}  // namespace door::store
