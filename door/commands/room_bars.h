// The rooms this caller was expelled from lately: he cannot come back into one for a while. His
// own door remembers the expulsion it obeyed; the owner's door writes the bar to the shared file
// (door/store/expel_bars.h), so a new session, or an expulsion he never read, keeps it too.
#pragma once

#include <cstdint>

namespace door::commands {

inline constexpr uint32_t EXPEL_BAR_SECONDS = 5 * 60;

// The caller was expelled from the room now.
void barFromRoom(const char* room, uint32_t now);
// The owner expelled the caller of this name from her room now: written for his door to find.
// False when the file could not be written.
bool barOtherFromRoom(const char* name, const char* room, uint32_t now);
// The minutes (rounded up) until the caller may enter the room again; 0 when he may now.
int minutesBarred(const char* room, uint32_t now);
// No room barred (tests).
void resetRoomBars();

}  // namespace door::commands
