// Inside the terminal: the caller's clock as the input poll keeps it (tests set it directly).
#pragma once

#include <cstdint>

namespace door::terminal {

struct InputState {
    uint32_t lastTimeSample = 0;
    uint32_t lastStatusDraw = 0;
    uint32_t sessionEnd = 0;
    // The caller's time limit counts only once the chat session has started its clock.
    bool clockRunning = false;
    // The caller's last byte (monotonic ms; 0: none yet) and whether the idle warning was given
    // since.
    uint64_t lastCallerInputMs = 0;
    bool idleWarned = false;
};
InputState& inputState();

}  // namespace door::terminal
