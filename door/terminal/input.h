// Waiting for keys with the carrier and time watch, the line editor and the single-key prompt.
#pragma once

#include <cstdint>

namespace door::terminal {

// Seconds between two drawings of the status lines: drawn when more than this has passed.
inline constexpr int32_t STATUS_INTERVAL = 30;
// Longest single sleep of a wait: it wakes for input, events and signals anyway, this only
// bounds the effect of a clock set back.
inline constexpr int32_t LONGEST_WAIT_SECONDS = 30;

// True when a remote caller is expected and carrier is gone (also after a hang-up signal).
bool carrierLost();
void startSessionClock();
// The clock started with the end of the caller's time given.
void startSessionClockAt(uint32_t endSeconds);
int16_t minutesLeft();
bool timeIsUp();

// The caller sent something (a byte on the line, or a key of a local caller): the idle time
// starts again.
void noteCallerInput();
// Seconds since the caller last sent something (0 before anything was noted).
uint32_t callerIdleSeconds();
// How long a caller may send nothing before being put out, in seconds; 0 for no limit. The
// configuration's idle_minutes when set; else on (10 minutes) when a BBS of today started the
// door, off under Remote Access.
uint32_t idleLimitSeconds();
inline constexpr uint32_t DEFAULT_IDLE_MINUTES = 10;
// The warning comes this long before the caller is put out.
inline constexpr uint32_t IDLE_WARNING_SECONDS = 60;
bool statusRefreshDue();
// The clock as last sampled, and the end of the caller's time (once the session's clock runs).
uint32_t lastTimeSample();
uint32_t sessionEnd();

// A timer of the layer above that the waits must also wake for: due more than `interval`
// seconds after `since`.
struct ExtraTimer {
    uint32_t since = 0;
    int32_t interval = 0;
};
// Seconds until the earliest timer falls due (the status lines, the time limit, the idle warning
// and time-out, and the extra timer when given), judged as the checks judge it; 0 when one is due already, at
// most LONGEST_WAIT_SECONDS.
int32_t secondsToNextTimer(const ExtraTimer* extra);

// The one carrier-loss check: when carrier is gone the other nodes hear EV_DROPPED, the local
// screen says so, and the session is left. The input poll also writes "dropped carrier" to the
// activity log; the chat's wait loop, which checks first on every pass, does not (as the
// original door logged it only from the poll).
enum class CarrierWatch { WaitLoop, InputPoll };
void endIfCarrierLost(CarrierWatch who);

// One pass: 1 when a key is waiting. May leave the session instead. lookAgain false: the caller's
// line is not asked again this pass (the wait loop looked at it a moment ago), what is known of
// it stands.
int pollInput(bool lookAgain = true);
// Blocks (without spinning) until pollInput() reports a key; every waiting loop outside the
// chat's own wait loop uses it.
void waitForKey();
void editLine(char* buffer, uint16_t maxLength, bool digitsOnly);
char askKey(const char* allowed);

// Input state back to its first values (tests).
void resetInput();

}  // namespace door::terminal
