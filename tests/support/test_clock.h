// The door's clock moved on at will: both clocks of the system-call table read the real time plus
// a shift the test sets, so a test can be "late" without waiting.
#pragma once

#include <ctime>

#include "platform/syscalls.h"

class ShiftedClock {
  public:
    ShiftedClock() {
        SysCalls calls = sysCalls();
        calls.clockGettime = shiftedGettime;
        previous_ = setSysCalls(calls);
        shift() = 0;
    }
    ~ShiftedClock() {
        setSysCalls(previous_);
        shift() = 0;
    }
    ShiftedClock(const ShiftedClock&) = delete;
    ShiftedClock& operator=(const ShiftedClock&) = delete;

    // Moves both clocks on by `seconds` (negative: back).
    void advance(long seconds) { shift() += seconds; }

  private:
    static long& shift() {
        static long seconds = 0;
        return seconds;
    }
    static int shiftedGettime(clockid_t clock, struct timespec* ts) {
        const int result = realSysCalls().clockGettime(clock, ts);
        if (result == 0) ts->tv_sec += shift();
        return result;
    }
    SysCalls previous_;
};
