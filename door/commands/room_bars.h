// The rooms this caller was expelled from lately: he cannot come back into one for a while.
#pragma once

#include <cstdint>

namespace door::commands {

inline constexpr uint32_t EXPEL_BAR_SECONDS = 5 * 60;

// The caller was expelled from the room now.
void barFromRoom(const char* room, uint32_t now);
// The minutes (rounded up) until the caller may enter the room again; 0 when he may now.
int minutesBarred(const char* room, uint32_t now);
// No room barred (tests).
void resetRoomBars();

}  // namespace door::commands
