// How the caller's terminal kind turns the door's output into bytes on the line and the bytes
// it sends into keys: one row per kind (plain, ANSI, AVATAR, and plain and ANSI for UTF-8
// terminals), chosen from the graphics mode the options, the drop file or /COLORS set and the
// caller's character set. A new terminal kind is a new row here.
#pragma once

#include <cstdint>

namespace door::terminal {

struct CallerCodec {
    const char* name;
    // One character of the PC character set (or a control byte) to the caller.
    void (*glyph)(uint8_t byte);
    // Foreground, background, bright and blink of a PC attribute.
    void (*colour)(uint8_t attribute);
    void (*clear)();
    void (*clearToEndOfLine)();
    // A byte from the caller's line; true with the key it stands for, false when it gives none
    // (yet).
    bool (*decode)(uint8_t byte, uint8_t& key);
    // Display files come in their .ANS form.
    bool ansiFiles;
};

// The row for a graphics mode: the AVATAR bit first, then the ANSI bit, else plain text. A UTF-8
// terminal gets every CP437 byte as its UTF-8 character and its UTF-8 input read back as CP437;
// AVATAR stays CP437.
const CallerCodec& codecFor(uint8_t graphicsMode, bool utf8 = false);
// The row of the caller's current graphics mode.
const CallerCodec& callerCodec();

}  // namespace door::terminal
