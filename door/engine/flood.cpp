// Flood limits of this node's caller.
#include "door/engine/flood.h"

#include "door/base/config.h"
#include "door/shown/own_texts.h"
#include "platform/clock.h"

namespace door::engine {

namespace {

// A burst ends once the caller sent nothing refused for this long: the next refusal is told.
constexpr uint64_t BURST_QUIET_MS = 3000;
constexpr int MAX_LINES = 64;  // the longest line window kept

struct FloodState {
    uint64_t lineTimes[MAX_LINES] = {};  // when the last lines went, oldest overwritten
    int lineNext = 0;
    int lineCount = 0;
    double tokens = -1;  // keys that may go at once; -1: not started (a full burst)
    uint64_t tokensAt = 0;
    uint64_t lastRefused = 0;
    bool refusedOnce = false;
    bool muted = false;
};
FloodState flood;

// Each refusal renews lastRefused, so a caller who keeps trying every second is told once; only
// after 3000 ms without a refusal does the next one print again.
void refused(uint64_t now) {
    if (!flood.refusedOnce || now - flood.lastRefused >= BURST_QUIET_MS) {
        if (flood.muted)
            shown::tellStillMuted();
        else
            shown::tellSlowDown();
    }
    flood.refusedOnce = true;
    flood.lastRefused = now;
}

}  // namespace

FloodLimits floodLimits() {
    const Config& c = config();
    const bool today = c.bbsLaunch || c.withoutRa;
    FloodLimits limits;
    // The line and key limits are chosen separately, so a configuration may give one and leave the
    // other to the launch form. A given 0 still counts as given and switches that limit off.
    if (c.floodLinesGiven) {
        limits.lines = c.floodLines;
        limits.seconds = c.floodLineSeconds;
    } else if (today) {
        limits.lines = TODAYS_FLOOD_LIMITS.lines;
        limits.seconds = TODAYS_FLOOD_LIMITS.seconds;
    }
    if (c.floodCharsGiven) {
        limits.rate = c.floodCharRate;
        limits.burst = c.floodCharBurst;
    } else if (today) {
        limits.rate = TODAYS_FLOOD_LIMITS.rate;
        limits.burst = TODAYS_FLOOD_LIMITS.burst;
    }
    // The ring holds 64 times, so a count of recent lines could never reach a higher limit and
    // nothing would be refused.
    if (limits.lines > MAX_LINES) limits.lines = MAX_LINES;
    return limits;
}

bool lineAllowed() {
    if (flood.muted) {
        refused(monotonicMs());
        return false;
    }
    const FloodLimits limits = floodLimits();
    if (limits.lines == 0 || limits.seconds == 0) return true;
    const uint64_t now = monotonicMs();
    const uint64_t window = uint64_t(limits.seconds) * 1000;
    int recent = 0;
    // The window slides: with 5 lines in 2 seconds, after five lines at 0 to 400 ms a sixth is
    // refused at 1900 ms and passes at 2000 ms.
    for (int i = 0; i < flood.lineCount; ++i)
        if (now - flood.lineTimes[i] < window) ++recent;
    if (recent >= limits.lines) {
        refused(now);
        return false;
    }
    // Only lines let through are recorded, so refused tries do not lengthen the wait.
    flood.lineTimes[flood.lineNext] = now;
    flood.lineNext = (flood.lineNext + 1) % MAX_LINES;
    if (flood.lineCount < MAX_LINES) ++flood.lineCount;
    return true;
}

bool keyAllowed() {
    if (flood.muted) {
        refused(monotonicMs());
        return false;
    }
    const FloodLimits limits = floodLimits();
    if (limits.rate == 0 || limits.burst == 0) return true;
    const uint64_t now = monotonicMs();
    if (flood.tokens < 0) {
        flood.tokens = limits.burst;
    } else {
        // Time since the last key earns tokens, fractions included: at a rate of 40, 25 ms earns
        // one.
        flood.tokens += double(now - flood.tokensAt) * limits.rate / 1000.0;
        if (flood.tokens > limits.burst) flood.tokens = limits.burst;
    }
    // Moved on even when the key is refused, since that time is already credited and would
    // otherwise count twice.
    flood.tokensAt = now;
    if (flood.tokens < 1) {
        refused(now);
        return false;
    }
    flood.tokens -= 1;
    return true;
}

void setMuted(bool on) {
    flood.muted = on;
    flood.refusedOnce = false;  // the next refusal is told at once
}

bool muted() { return flood.muted; }

// This lifts a mute as well.
void resetFlood() { flood = FloodState{}; }

}  // namespace door::engine
