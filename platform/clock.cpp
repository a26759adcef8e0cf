/*
 * Reads the calendar and monotonic clocks through sysCalls() and turns calendar seconds into
 * English local-time text. nowText() feeds nowSeconds() into timeText(), so both hand out the same
 * static buffer: a second call overwrites the text of the first, and two threads must not format
 * at once.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

#include "platform/syscalls.h"

namespace {
char timeBuffer[26];
const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

uint32_t nowSeconds() {
    struct timespec ts = {};
    sysCalls().clockGettime(CLOCK_REALTIME, &ts);
    // Keeps the low 32 bits of the seconds, an unsigned count that wraps in 2106.
    return static_cast<uint32_t>(ts.tv_sec);
}

uint64_t monotonicMs() {
    struct timespec ts = {};
    sysCalls().clockGettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 500000000 ns give 2000 + 500 = 2500.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

const char* timeText(uint32_t t) {
    time_t when = static_cast<time_t>(t);
    struct tm tmv;
    if (localtime_r(&when, &tmv) == nullptr) {
        snprintf(timeBuffer, sizeof timeBuffer, "%s", "??? ??? ?? ??:??:?? ????");
        return timeBuffer;
    }
    // Fixed layout in English whatever the locale; the year is kept to four characters.
    int year = (tmv.tm_year + 1900) % 10000;
    // The double modulo also folds negative values into the tables: a tm_wday of -1 gives (-1 + 7)
    // % 7 = 6, "Sat".
    snprintf(timeBuffer, sizeof timeBuffer, "%s %s %02d %02d:%02d:%02d %04d",
             kDays[(tmv.tm_wday % 7 + 7) % 7], kMonths[(tmv.tm_mon % 12 + 12) % 12], tmv.tm_mday % 100,
             tmv.tm_hour % 100, tmv.tm_min % 100, tmv.tm_sec % 100, year < 0 ? 0 : year);
    return timeBuffer;
}

const char* nowText() { return timeText(nowSeconds()); }

uint8_t upperLetter(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
