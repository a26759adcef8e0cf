// The caller codecs: plain text, ANSI and AVATAR; plain text and ANSI in UTF-8.
#include "door/terminal/codec.h"

#include "door/base/toggles.h"
#include "platform/cp437.h"
#include "platform/caller_line.h"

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

// The Backspace key of most terminals and of telnet clients sends DEL.
constexpr uint8_t DEL = 0x7F;
constexpr uint8_t BACKSPACE = 0x08;

// Bytes above 0x80 from the caller are read as blanks.
bool pcDecode(uint8_t byte, uint8_t& key) {
    key = byte == DEL ? BACKSPACE : byte > 0x80 ? 0x20 : byte;
    return true;
}

// A CP437 byte as its UTF-8 character; control bytes stay themselves (they move the cursor).
void utf8Glyph(uint8_t byte) {
    if (byte < 0x7F) {
        sendByte(byte);
        return;
    }
    char out[4];
    const size_t length = cp437ToUtf8(byte, out);
    for (size_t i = 0; i < length; ++i) sendByte(uint8_t(out[i]));
}

// The UTF-8 character being read: its code point so far and the bytes still to come.
struct Utf8Input {
    uint32_t codePoint = 0;
    int remaining = 0;
};
Utf8Input utf8Input;

// UTF-8 from the caller: a character CP437 has becomes its byte; one it has not is dropped.
bool utf8Decode(uint8_t byte, uint8_t& key) {
    Utf8Input& in = utf8Input;
    if (byte < 0x80) {
        in.remaining = 0;
        return pcDecode(byte, key);
    }
    if ((byte & 0xC0) == 0x80) {
        if (in.remaining == 0) return false;  // a stray continuation byte
        in.codePoint = in.codePoint << 6 | (byte & 0x3F);
        if (--in.remaining > 0) return false;
        const int mapped = unicodeToCp437(in.codePoint);
        if (mapped < 0x80) return false;  // no such character, or a control glyph
        key = uint8_t(mapped);
        return true;
    }
    if ((byte & 0xE0) == 0xC0) {
        in.codePoint = byte & 0x1F;
        in.remaining = 1;
    } else if ((byte & 0xF0) == 0xE0) {
        in.codePoint = byte & 0x0F;
        in.remaining = 2;
    } else if ((byte & 0xF8) == 0xF0) {
        in.codePoint = byte & 0x07;
        in.remaining = 3;
    } else {
        in.remaining = 0;
    }
    return false;
}

constexpr CallerCodec PLAIN{"plain", rawGlyph, noColour, noClear, noClear, pcDecode, false};
constexpr CallerCodec ANSI{"ANSI", rawGlyph, ansiColour, ansiClear, ansiClearToEndOfLine, pcDecode, true};
constexpr CallerCodec AVATAR{"AVATAR", rawGlyph, avatarColour, avatarClear, avatarClearToEndOfLine,
                             pcDecode, false};
// Both bits: AVATAR on the line, display files in their ANSI form.
constexpr CallerCodec AVATAR_ANSI_FILES{"AVATAR", rawGlyph, avatarColour, avatarClear, avatarClearToEndOfLine,
                                        pcDecode, true};
constexpr CallerCodec PLAIN_UTF8{"plain UTF-8", utf8Glyph, noColour, noClear, noClear, utf8Decode, false};
constexpr CallerCodec ANSI_UTF8{"ANSI UTF-8",         utf8Glyph,  ansiColour, ansiClear,
                                ansiClearToEndOfLine, utf8Decode, true};

}  // namespace

const CallerCodec& codecFor(uint8_t graphicsMode, bool utf8) {
    if (graphicsMode & GRAPHICS_AVATAR) return (graphicsMode & GRAPHICS_ANSI) ? AVATAR_ANSI_FILES : AVATAR;
    if (graphicsMode & GRAPHICS_ANSI) return utf8 ? ANSI_UTF8 : ANSI;
    return utf8 ? PLAIN_UTF8 : PLAIN;
}

const CallerCodec& callerCodec() { return codecFor(toggles().graphics(), toggles().utf8()); }

}  // namespace door::terminal
