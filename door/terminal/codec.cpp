// The caller codecs: plain text, ANSI and AVATAR.
#include "door/terminal/codec.h"

#include "door/base/toggles.h"
#include "platform/fossil.h"

namespace door::terminal {

namespace {

constexpr char ansiColourDigits[] = "04261537";

void rawGlyph(uint8_t byte) { sendByte(byte); }

void noColour(uint8_t) {}
void noClear() {}

void ansiColour(uint8_t attribute) {
    char sequence[24];
    unsigned n = 0;
    sequence[n++] = 0x1B;
    sequence[n++] = '[';
    sequence[n++] = '0';
    if (attribute & 0x08) {
        sequence[n++] = ';';
        sequence[n++] = '1';
    }
    // A blink bit (reachable only through unusual colour codes) is sent as ANSI blink.
    if (attribute & 0x80) {
        sequence[n++] = ';';
        sequence[n++] = '5';
    }
    if ((attribute & 0x07) != 7) {
        sequence[n++] = ';';
        sequence[n++] = '3';
        sequence[n++] = ansiColourDigits[attribute & 0x07];
    }
    if (attribute & 0x70) {
        sequence[n++] = ';';
        sequence[n++] = '4';
        sequence[n++] = ansiColourDigits[(attribute >> 4) & 0x07];
    }
    sequence[n++] = 'm';
    sequence[n] = '\0';
    sendString(sequence);
}

void ansiClear() { sendString("\x1b[2J"); }
void ansiClearToEndOfLine() { sendString("\x1b[K"); }

// AVATAR: ^V ^A attribute sets the colour, ^L clears, ^V ^G clears to the end of the line.
void avatarColour(uint8_t attribute) {
    sendByte(0x16);
    sendByte(0x01);
    sendByte(attribute);
}
void avatarClear() { sendByte(0x0C); }
void avatarClearToEndOfLine() {
    sendByte(0x16);
    sendByte(0x07);
}

// Bytes above 0x80 from the caller are read as blanks.
bool pcDecode(uint8_t byte, uint8_t& key) {
    key = byte > 0x80 ? 0x20 : byte;
    return true;
}

constexpr CallerCodec PLAIN{"plain", rawGlyph, noColour, noClear, noClear, pcDecode, false};
constexpr CallerCodec ANSI{"ANSI", rawGlyph, ansiColour, ansiClear, ansiClearToEndOfLine, pcDecode, true};
constexpr CallerCodec AVATAR{"AVATAR", rawGlyph, avatarColour, avatarClear, avatarClearToEndOfLine,
                             pcDecode, false};
// Both bits: AVATAR on the line, display files in their ANSI form.
constexpr CallerCodec AVATAR_ANSI_FILES{"AVATAR", rawGlyph, avatarColour, avatarClear, avatarClearToEndOfLine,
                                        pcDecode, true};

}  // namespace

const CallerCodec& codecFor(uint8_t graphicsMode) {
    if (graphicsMode & GRAPHICS_AVATAR) return (graphicsMode & GRAPHICS_ANSI) ? AVATAR_ANSI_FILES : AVATAR;
    if (graphicsMode & GRAPHICS_ANSI) return ANSI;
    return PLAIN;
}

const CallerCodec& callerCodec() { return codecFor(toggles().graphics()); }

}  // namespace door::terminal
