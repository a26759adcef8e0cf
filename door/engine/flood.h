// Flood limits of this node's caller: lines and keys beyond them are not sent to anyone, and
// the caller is told once per burst. A fast typist stays under the limits; a paste goes through
// whole when it is sent slowly enough.
#pragma once

#include <cstdint>

namespace door::engine {

// Line limit: at most `lines` in any `seconds`. Key limit: `rate` keys a second sustained, with
// bursts of up to `burst` keys. 0 off.
struct FloodLimits {
    uint16_t lines = 0, seconds = 0;
    uint16_t rate = 0, burst = 0;
};
// Used when a BBS of today starts the door and the configuration gives no limit; the setups of
// Remote Access keep them off unless configured.
inline constexpr FloodLimits TODAYS_FLOOD_LIMITS{5, 2, 40, 400};

// The limits in force: the configuration's, else by the launch form.
FloodLimits floodLimits();

// A line (posted or whispered) of the caller may go out now: counted when it does. False when
// beyond the limit; the caller is told the first time in a burst.
bool lineAllowed();
// A key of the caller in character mode may go out now (as lineAllowed).
bool keyAllowed();

// The sysop muted this caller: nothing of his goes out until unmuted (he is told once per burst
// when he tries).
void setMuted(bool on);
bool muted();

// Fresh counts (tests, and a new session).
void resetFlood();

}  // namespace door::engine
