// Waiting for keys with the carrier and time watch, the line editor and the
// single-key prompt.
#pragma once

#include <cstdint>

struct InputState {
    uint32_t lastTimeSample = 0;
    uint32_t lastStatusDraw = 0;
    // The caller's time limit counts only once the chat session has started its clock.
    bool clockRunning = false;
};
extern InputState input;

// True when a remote caller is expected and carrier is gone (also after a
// hang-up signal).
bool carrierLost();
void startSessionClock();
int16_t minutesLeft();
bool timeIsUp();
bool statusRefreshDue();
// One pass: 1 when a key is waiting. May leave the session instead.
int pollInput();
// Blocks (without spinning) until pollInput() reports a key; every waiting
// loop outside the chat's own wait loop uses it.
void waitForKey();
void editLine(char* buffer, uint16_t maxLength, bool digitsOnly);
char askKey(const char* allowed);
