// How the caller's terminal kind turns the door's output into bytes on the line and the bytes
// it sends into keys: one row per kind (plain, ANSI, AVATAR, and plain and ANSI for UTF-8
// terminals), chosen from the graphics mode the options, the drop file or /COLORS set and the
// caller's character set. A row also says what selects it (its A value, its word in each drop
// file, its place in the /COLORS cycle), so a new terminal kind is a new row in codec.cpp.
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

    // What selects the row and what the rest of the door asks of it.
    bool utf8 = false;                  // UTF-8 on the line; else the PC character set
    uint8_t optionValue = 0;            // the graphics mode: the A option's value, kept in the toggles
    bool colours = false;               // shows colours (the questionnaire's input bar)
    const char* usageName = nullptr;    // its word in the A option's usage line; none: not listed
    const char* colorsName = nullptr;   // its name as /COLORS and the character-set switch say it
    bool onColorsCycle = false;         // /COLORS steps through these rows in table order
    bool asksCharset = false;           // answers the cursor-position question the UTF-8 probe asks
    const char* doorSysWord = nullptr;  // DOOR.SYS's graphics line starting so selects it
    int dorinfoValue = -1;              // DORINFO1.DEF's graphics number that selects it
    int door32Value = -1;               // DOOR32.SYS's emulation number that selects it
    bool door32Otherwise = false;       // DOOR32.SYS emulation numbers no row claims select it
};

// The graphics modes the door's own code names.
inline constexpr uint8_t GRAPHICS_ANSI = 0x01;
inline constexpr uint8_t GRAPHICS_AVATAR = 0x02;

// The row for a graphics mode and character set. A kind without a UTF-8 row (AVATAR) stays
// CP437. A mode no row has reads by its two low bits: AVATAR first, then ANSI, else plain text.
// A UTF-8 terminal gets every CP437 byte as its UTF-8 character and its UTF-8 input read back as
// CP437.
const CallerCodec& codecFor(uint8_t graphicsMode, bool utf8 = false);
// The row of the caller's current graphics mode.
const CallerCodec& callerCodec();
// No UTF-8 character half read (a new session).
void resetCodec();
// Whether the kind of a graphics mode has a UTF-8 row.
bool hasUtf8Form(uint8_t graphicsMode);

// The graphics mode /COLORS moves to from the given one.
uint8_t nextColorsMode(uint8_t graphicsMode);
// The graphics mode a drop file's graphics word or number selects. DOOR.SYS: -1 when no row
// claims the line (the mode stays); DORINFO1.DEF: the number itself when no row claims it;
// DOOR32.SYS: the row claiming the rest when no row claims the number.
int graphicsForDoorSys(const char* line);
uint8_t graphicsForDorinfo(uint32_t number);
uint8_t graphicsForDoor32(uint32_t number);
// The A option's argument and text for the usage, from the rows: "<0,1,...>" and
// "selects graphics (1 ANSI, ...)".
const char* graphicsOptionForm();
const char* graphicsOptionUsage();

}  // namespace door::terminal
