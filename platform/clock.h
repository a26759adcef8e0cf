// Time and the small text helpers used across the door.
#pragma once

#include <cstdint>

// Calendar seconds, 32 bits.
uint32_t nowSeconds();

// Milliseconds of a monotonic clock (for time-outs).
uint64_t monotonicMs();

// Local time of t as "Www Mmm DD hh:mm:ss YYYY" (24 characters, no line end) in one shared 26-byte
// buffer, valid until the next call.
const char* timeText(uint32_t t);
const char* nowText();

// 'a'..'z' to 'A'..'Z'; every other byte unchanged.
uint8_t upperLetter(uint8_t c);
