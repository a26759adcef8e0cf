// The caller codecs: plain text, ANSI and AVATAR; plain text and ANSI in UTF-8.
#include "door/terminal/codec.h"

#include <cstring>
#include <iterator>
#include <string>

#include "common/event.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "platform/caller_line.h"
#include "platform/cp437.h"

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

// The UTF-8 character being read: its code point so far and the bytes still to come.
struct Utf8Input {
    uint32_t codePoint = 0;
    int remaining = 0;
};
Utf8Input utf8Input;

// A PC terminal's bytes above 0x7F: under a BBS of today the letters and signs that travel
// between nodes (CP437 0x80-0xAF, and the Greek letters and mathematical signs the event word
// carries) are text, the box-drawing and block cells blanks. Remote Access's setups read every
// byte above 0x80 as a blank, as DOS keyboards gave them.
//
// A BBS may pass a UTF-8 terminal's keys on as they are while it shows the door's CP437 output
// to it in UTF-8 (ENiGMA½ with encoding cp437): a two-byte UTF-8 character whose lead is a
// box-drawing cell (0xC2-0xDF, a blank as CP437) is read as the character it is.
bool pcDecode(uint8_t byte, uint8_t& key) {
    const bool today = config().bbsLaunch != 0;
    Utf8Input& in = utf8Input;
    if (today && in.remaining == 1) {
        in.remaining = 0;
        if ((byte & 0xC0) == 0x80) {
            const int mapped = unicodeToCp437(in.codePoint << 6 | (byte & 0x3F));
            if (mapped < 0x80 || highCharCode(uint8_t(mapped)) == 0) return false;
            key = uint8_t(mapped);
            return true;
        }
    }
    if (today && byte >= 0xC2 && byte <= 0xDF) {
        in.codePoint = byte & 0x1F;
        in.remaining = 1;
        return false;
    }
    if (byte == DEL)
        key = BACKSPACE;
    else if (byte <= 0x80 || (today && highCharCode(byte) != 0))
        key = byte;
    else
        key = 0x20;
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

// The rows. PC rows first: the A usage and the /COLORS cycle follow their order.
constexpr CallerCodec PLAIN{.name = "plain",
                            .glyph = rawGlyph,
                            .colour = noColour,
                            .clear = noClear,
                            .clearToEndOfLine = noClear,
                            .decode = pcDecode,
                            .ansiFiles = false,
                            .optionValue = 0,
                            .colorsName = "No",
                            .onColorsCycle = true,
                            .dorinfoValue = 0,
                            .door32Value = 0};
constexpr CallerCodec ANSI{.name = "ANSI",
                           .glyph = rawGlyph,
                           .colour = ansiColour,
                           .clear = ansiClear,
                           .clearToEndOfLine = ansiClearToEndOfLine,
                           .decode = pcDecode,
                           .ansiFiles = true,
                           .optionValue = GRAPHICS_ANSI,
                           .colours = true,
                           .usageName = "ANSI",
                           .colorsName = "@BANSI",
                           .onColorsCycle = true,
                           .asksCharset = true,
                           .doorSysWord = "GR",
                           .dorinfoValue = 1,
                           .door32Value = 1,
                           // RIP and "max graphics" terminals all speak ANSI.
                           .door32Otherwise = true};
constexpr CallerCodec AVATAR{.name = "AVATAR",
                             .glyph = rawGlyph,
                             .colour = avatarColour,
                             .clear = avatarClear,
                             .clearToEndOfLine = avatarClearToEndOfLine,
                             .decode = pcDecode,
                             .ansiFiles = false,
                             .optionValue = GRAPHICS_AVATAR,
                             .colours = true,
                             .usageName = "AVATAR",
                             .colorsName = "@CAVATAR",
                             .onColorsCycle = true,
                             .dorinfoValue = 2,
                             .door32Value = 2};
// AVATAR on the line, display files in their ANSI form.
constexpr CallerCodec AVATAR_ANSI_FILES{.name = "AVATAR",
                                        .glyph = rawGlyph,
                                        .colour = avatarColour,
                                        .clear = avatarClear,
                                        .clearToEndOfLine = avatarClearToEndOfLine,
                                        .decode = pcDecode,
                                        .ansiFiles = true,
                                        .optionValue = GRAPHICS_ANSI | GRAPHICS_AVATAR,
                                        .colours = true,
                                        .usageName = "BOTH",
                                        .colorsName = "@CAVATAR"};
constexpr CallerCodec PLAIN_UTF8{.name = "plain UTF-8",
                                 .glyph = utf8Glyph,
                                 .colour = noColour,
                                 .clear = noClear,
                                 .clearToEndOfLine = noClear,
                                 .decode = utf8Decode,
                                 .ansiFiles = false,
                                 .utf8 = true,
                                 .optionValue = 0,
                                 .colorsName = "No"};
constexpr CallerCodec ANSI_UTF8{.name = "ANSI UTF-8",
                                .glyph = utf8Glyph,
                                .colour = ansiColour,
                                .clear = ansiClear,
                                .clearToEndOfLine = ansiClearToEndOfLine,
                                .decode = utf8Decode,
                                .ansiFiles = true,
                                .utf8 = true,
                                .optionValue = GRAPHICS_ANSI,
                                .colours = true,
                                .colorsName = "@BANSI"};

constexpr const CallerCodec* ROWS[] = {&PLAIN, &ANSI, &AVATAR, &AVATAR_ANSI_FILES, &PLAIN_UTF8, &ANSI_UTF8};

const CallerCodec* findRow(uint8_t graphicsMode, bool utf8) {
    for (const CallerCodec* row : ROWS)
        if (row->optionValue == graphicsMode && row->utf8 == utf8) return row;
    return nullptr;
}

}  // namespace

const CallerCodec& codecFor(uint8_t graphicsMode, bool utf8) {
    if (const CallerCodec* row = findRow(graphicsMode, utf8)) return *row;
    if (const CallerCodec* row = findRow(graphicsMode, false)) return *row;
    if (graphicsMode & GRAPHICS_AVATAR) return (graphicsMode & GRAPHICS_ANSI) ? AVATAR_ANSI_FILES : AVATAR;
    if (graphicsMode & GRAPHICS_ANSI) return utf8 ? ANSI_UTF8 : ANSI;
    return utf8 ? PLAIN_UTF8 : PLAIN;
}

const CallerCodec& callerCodec() {
    // Asked for every character shown: the row of the last settings is kept (the table is constant).
    static uint8_t lastGraphics = 0;
    static bool lastUtf8 = false;
    static const CallerCodec* last = nullptr;
    const uint8_t graphics = toggles().graphics();
    const bool utf8 = toggles().utf8();
    if (last == nullptr || graphics != lastGraphics || utf8 != lastUtf8) {
        last = &codecFor(graphics, utf8);
        lastGraphics = graphics;
        lastUtf8 = utf8;
    }
    return *last;
}

void resetCodec() { utf8Input = Utf8Input{}; }

bool hasUtf8Form(uint8_t graphicsMode) { return codecFor(graphicsMode, true).utf8; }

uint8_t nextColorsMode(uint8_t graphicsMode) {
    const CallerCodec* cycle[std::size(ROWS)];
    size_t count = 0;
    size_t current = size_t(-1);
    for (const CallerCodec* row : ROWS) {
        if (!row->onColorsCycle) continue;
        if (row->optionValue == graphicsMode) current = count;
        cycle[count++] = row;
    }
    // A mode off the cycle goes to the row its value counts to, as the cycle has always done.
    const size_t next = current != size_t(-1) ? (current + 1) % count : (graphicsMode + 1u) % count;
    return cycle[next]->optionValue;
}

int graphicsForDoorSys(const char* line) {
    for (const CallerCodec* row : ROWS)
        if (row->doorSysWord != nullptr && strncmp(line, row->doorSysWord, strlen(row->doorSysWord)) == 0)
            return row->optionValue;
    return -1;
}

uint8_t graphicsForDorinfo(uint32_t number) {
    for (const CallerCodec* row : ROWS)
        if (row->dorinfoValue >= 0 && uint32_t(row->dorinfoValue) == number) return row->optionValue;
    return uint8_t(number);
}

uint8_t graphicsForDoor32(uint32_t number) {
    const CallerCodec* otherwise = &PLAIN;
    for (const CallerCodec* row : ROWS) {
        if (row->door32Value >= 0 && uint32_t(row->door32Value) == number) return row->optionValue;
        if (row->door32Otherwise) otherwise = row;
    }
    return otherwise->optionValue;
}

const char* graphicsOptionForm() {
    static const std::string form = [] {
        std::string text = "<";
        for (const CallerCodec* row : ROWS) {
            if (row->utf8) continue;
            if (text.size() > 1) text += ',';
            text += std::to_string(row->optionValue);
        }
        return text + ">";
    }();
    return form.c_str();
}

const char* graphicsOptionUsage() {
    static const std::string usage = [] {
        std::string text = "selects graphics (";
        bool first = true;
        for (const CallerCodec* row : ROWS) {
            if (row->utf8 || row->usageName == nullptr) continue;
            if (!first) text += ", ";
            text += std::to_string(row->optionValue) + " " + row->usageName;
            first = false;
        }
        return text + ")";
    }();
    return usage.c_str();
}

}  // namespace door::terminal
