// The colour-code output engine: every byte the door shows passes through here, to the local
// console and (with a remote caller) to the caller's line.
#include "door/terminal/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/event.h"
#include "common/format.h"
#include "common/names.h"
#include "door/base/toggles.h"
#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "door/terminal/terminal_hooks.h"
#include "platform/caller_line.h"
#include "platform/console.h"

namespace door::terminal {

namespace {

// What the output engine keeps between calls; written here only.
struct OutputState {
    uint8_t currentColour = 0;
    uint8_t lastSource = 0;
    char lineBuffer[LINE_BUFFER_SIZE] = {};
    uint16_t lineLength = 0;
    // Counts what reached the caller's screen (bytes, clears), so a change tells that something
    // was shown in between.
    uint32_t shownCount = 0;
    // Local interpretation of display-file ANSI sequences.
    bool escapeSeen = false;
    bool inSequence = false;
    uint8_t paramLength = 0;
    char params[21] = {};
    uint8_t brightAdd = 0;
    uint8_t blinkAdd = 0;
    uint8_t savedColumn = 0;
    uint8_t savedRow = 0;
};
OutputState output;

// The speaker of a remote line while it is shown: the name, initials and colour its source
// (the link's node) stands in for.
struct RemoteSpeaker {
    bool active = false;
    char name[REMOTE_FIELD_MAX + 1] = {};
    char board[REMOTE_FIELD_MAX + 1] = {};
    uint8_t colour = 0;
    // The last said part shown goes on in the next one (the same speaker, the same screen line).
    bool continued = false;
    uint8_t continuedSource = 0;
};
RemoteSpeaker speaker;

constexpr uint8_t nodeColours[8] = {0x0E, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x07, 0x04};
constexpr char ansiColourDigits[] = "04261537";

constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t ESC = 0x1B;

// The local cursor column at which a chat line is wrapped.
constexpr int WRAP_COLUMN = 78;
// Lowest position of lineBuffer at which the wrap looks for a space.
constexpr int WRAP_SEARCH_FLOOR = 40;

constexpr int CODED_TEXT_SIZE = 1024;

// Name shown for the sysop's own typing in the name-prefix modes (node tables have no entry
// for a sysop source).
constexpr char SYSOP_PREFIX_NAME[] = "SysOp";

bool remote() { return toggles().remote(); }

// The chat name of a source, bounded to the table.
const char* sourceName(uint8_t source) {
    if (source & SOURCE_SYSOP) return SYSOP_PREFIX_NAME;
    if (source >= NODE_SLOTS) return "";
    return store::known().namesByNode[source];
}

bool isOwnSource(uint8_t source) { return (source & 0x7F) == store::ownNode().node; }

void finishOwnLine(bool wordCarried, int carried) {
    if (hooks().ownLineFinished) hooks().ownLineFinished(wordCarried, static_cast<uint16_t>(carried));
}

void wordWrap(uint8_t source) {
    output.lineBuffer[output.lineLength] = '\0';
    int space = -1;
    for (int p = output.lineLength; p >= WRAP_SEARCH_FLOOR; --p) {
        if (output.lineBuffer[p] == ' ') {
            space = p;
            break;
        }
    }
    if (space < 0) {
        showChar(CR, source);
        if (isOwnSource(source)) finishOwnLine(false, 0);
        return;
    }
    // The word after the space moves to the next line; keep it before lineBuffer refills.
    char moved[LINE_BUFFER_SIZE];
    const int oldLength = output.lineLength;
    const int movedLength = oldLength - space - 1;
    memcpy(moved, output.lineBuffer + space + 1, static_cast<size_t>(movedLength));
    output.lineBuffer[space] = '\0';
    const int erase = oldLength - space;
    for (int i = 0; i < erase; ++i) putChar(BS);
    for (int i = 0; i < erase; ++i) putChar(' ');
    output.lineLength = static_cast<uint16_t>(space);
    showChar(CR, source);
    if (isOwnSource(source)) finishOwnLine(true, movedLength);
    for (int i = 0; i < movedLength; ++i) showChar(static_cast<uint8_t>(moved[i]), source);
}

// "NAME@BOARD" of the remote speaker, each part as names are shown.
void putSpeaker(void (*put)(uint8_t byte)) {
    for (const char* p = speaker.name; *p; ++p) put(shownNameByte(uint8_t(*p)));
    put('@');
    for (const char* p = speaker.board; *p; ++p) put(shownNameByte(uint8_t(*p)));
}

void showSpeakerPrefix() {
    switch (toggles().promptMode()) {
    case 1: {
        const uint16_t initials = store::initialsOf(speaker.name);
        putChar(shownNameByte(uint8_t(initials >> 8)));
        putChar(shownNameByte(uint8_t(initials & 0xFF)));
        putChar('>');
        putChar(' ');
        break;
    }
    case 2:
        printCodedText("--- ");
        putSpeaker([](uint8_t byte) { showChar(byte, 0); });
        showChar(CR, 0);
        break;
    case 3:
        putSpeaker(putChar);
        putChar('>');
        putChar(' ');
        break;
    default:
        break;
    }
}

void showPrefix(uint8_t source) {
    if (speaker.active) {
        showSpeakerPrefix();
        return;
    }
    switch (toggles().promptMode()) {
    case 1: {
        if (source & SOURCE_SYSOP) {
            putChar('*');
            putChar('*');
        } else {
            const uint16_t initials = source < NODE_SLOTS ? store::known().initialsByNode[source] : 0;
            putChar(shownNameByte(static_cast<uint8_t>(initials >> 8)));
            putChar(shownNameByte(static_cast<uint8_t>(initials & 0xFF)));
        }
        putChar('>');
        putChar(' ');
        break;
    }
    case 2: {
        char name[NODE_NAME_SIZE + 1];
        snprintf(name, sizeof name, "%.*s", NODE_NAME_SIZE, sourceName(source));
        printCoded("--- %s\n", ShownName(name).text());
        break;
    }
    case 3: {
        const char* name = sourceName(source);
        for (int i = 0; i < NODE_NAME_SIZE && name[i]; ++i)
            putChar(shownNameByte(static_cast<uint8_t>(name[i])));
        putChar('>');
        putChar(' ');
        break;
    }
    default:
        break;
    }
}

// Local effect of one ANSI sequence from a display file; output.params holds the parameter
// text and final.
void interpretSequence(uint8_t final) {
    int n = atoi(output.params);
    if (n == 0) n = 1;
    switch (final) {
    case 'A':
        gotoxy(wherex(), wherey() - n);
        break;
    case 'B':
        gotoxy(wherex(), wherey() + n);
        break;
    case 'C':
        gotoxy(wherex() + n, wherey());
        break;
    case 'D':
        gotoxy(wherex() - n, wherey());
        break;
    case 's':
        output.savedColumn = static_cast<uint8_t>(wherex());
        output.savedRow = static_cast<uint8_t>(wherey());
        break;
    case 'u':
        gotoxy(output.savedColumn, output.savedRow);
        break;
    case 'm': {
        if (toggles().mono()) break;
        uint8_t attr = consoleAttr();
        // Each field up to ';' or the final byte; an empty field reads as 0 (reset).
        const char* p = output.params;
        for (;;) {
            const int value = atoi(p);
            if (value == 0) {
                attr = 0x07;
                output.brightAdd = 0;
                output.blinkAdd = 0;
            } else if (value == 1) {
                output.brightAdd = 8;
            } else if (value == 5) {
                output.blinkAdd = 8;
            } else if (value >= 30 && value <= 37) {
                const uint8_t pc = static_cast<uint8_t>(ansiColourDigits[value - 30] - '0');
                attr = static_cast<uint8_t>((attr & 0xF0) | ((pc + output.brightAdd) & 0x0F));
            } else if (value >= 40 && value <= 47) {
                const uint8_t pc = static_cast<uint8_t>(ansiColourDigits[value - 40] - '0');
                attr = static_cast<uint8_t>((attr & 0x0F) | (((pc + output.blinkAdd) & 0x07) << 4));
            }
            const char* semi = strchr(p, ';');
            if (!semi) break;
            p = semi + 1;
        }
        textattr(attr);
        break;
    }
    default:
        break;
    }
}

}  // namespace

void printLocal(const char* format, ...) {
    char text[LOCAL_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    const size_t length = formatLine(text, sizeof text, "\n\r", format, args);
    va_end(args);
    consoleWrite(text, length);
}

void reportLocally(const char* line) { printLocal("%s", line); }

void setColour(uint8_t attribute) {
    output.lastSource = 0;
    output.currentColour = attribute;
    if (!toggles().mono()) textattr(attribute);
    if (remote()) callerCodec().colour(attribute);
}

void putChar(uint8_t byte) {
    ++output.shownCount;
    consolePutByte(byte);
    if (remote()) callerCodec().glyph(byte);
    if (hooks().tap) hooks().tap(byte);
}

void showChar(uint8_t character, uint8_t source) {
    if (source != 0 && source != output.lastSource && character >= 0x20) {
        setColour(speaker.active ? speaker.colour : (source & SOURCE_SYSOP) ? 0x0F : nodeColours[source & 7]);
        if (toggles().promptMode() != 0) {
            if (output.lineLength != 0) showChar(CR, 0);
            showPrefix(source);
        }
    }
    output.lastSource = source;
    putChar(character);
    switch (character) {
    case BS:
        if (output.lineLength > 0) output.lineBuffer[--output.lineLength] = '\0';
        break;
    case LF:
        output.lastSource = 0;
        break;
    case CR:
        output.lineBuffer[output.lineLength] = '\0';
        output.lastSource = 0;
        putChar(LF);
        output.lineLength = 0;
        break;
    default:
        output.lineBuffer[output.lineLength++] = static_cast<char>(character);
        output.lineBuffer[output.lineLength] = '\0';
        // The wrap column of an 80-column screen; the buffer bound also holds on screens
        // narrower than that, where the column is never reached.
        if (wherex() == WRAP_COLUMN || output.lineLength >= LINE_BUFFER_SIZE - 1) wordWrap(source);
        break;
    }
}

void showRemoteSaid(const RemoteText& text, uint8_t source) {
    const bool said = text.kind == RemoteKind::Said || text.kind == RemoteKind::SaidMore;
    // A part that goes on from the last one shown, with nothing else shown in between.
    const bool goesOn = said && speaker.continued && output.lastSource == source &&
                        speaker.continuedSource == source && std::strcmp(speaker.name, text.name) == 0 &&
                        std::strcmp(speaker.board, text.board) == 0;
    speaker.continued = false;
    if (!said) return;
    std::snprintf(speaker.name, sizeof speaker.name, "%s", text.name);
    std::snprintf(speaker.board, sizeof speaker.board, "%s", text.board);
    // A colour of the speaker's own, as each node has one.
    unsigned hash = 0;
    for (const char* p = speaker.name; *p; ++p) hash = hash * 31 + uint8_t(*p);
    for (const char* p = speaker.board; *p; ++p) hash = hash * 31 + uint8_t(*p);
    speaker.colour = nodeColours[hash % 8];
    speaker.active = true;
    if (!goesOn) output.lastSource = 0;
    if (text.kind == RemoteKind::SaidMore) {
        for (const char* p = text.text; *p; ++p) showChar(uint8_t(*p), source);
        speaker.continued = true;
        speaker.continuedSource = source;
    } else {
        showText(text.text, source);
        output.lastSource = 0;
    }
    speaker.active = false;
}

void printCodedText(const char* text) {
    output.lastSource = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        const uint8_t c = *p++;
        if (c == '@') {
            const uint8_t code = *p;
            if (code == 0) {
                // A lone "@" at the end of a text is shown as it stands.
                showChar('@', 0);
                break;
            }
            ++p;
            const uint8_t value = (code >= '0' && code <= '9') ? static_cast<uint8_t>(code - '0')
                                                               : static_cast<uint8_t>(code - 55);
            setColour(value);
        } else if (c == LF) {
            showChar(CR, 0);
        } else if (c == '~') {
            if (output.lineLength != 0) showChar(CR, 0);
        } else {
            showChar(c, 0);
        }
    }
}

void printCoded(const char* format, ...) {
    char text[CODED_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printCodedText(text);
}

void showFileByte(uint8_t byte) {
    ++output.shownCount;
    if (remote()) callerCodec().glyph(byte);
    if (output.escapeSeen) {
        output.escapeSeen = false;
        if (byte == '[') {
            output.inSequence = true;
            output.paramLength = 0;
            output.params[0] = '\0';
        } else {
            consolePutByte(ESC);
            consolePutByte(byte);
        }
        return;
    }
    if (output.inSequence) {
        // Bytes past the kept text are dropped; the sequence still ends at its final byte.
        if (output.paramLength < sizeof output.params - 1) {
            output.params[output.paramLength++] = static_cast<char>(byte);
            output.params[output.paramLength] = '\0';
        }
        if ((byte >= '0' && byte <= '9') || byte == ';') return;
        output.inSequence = false;
        interpretSequence(byte);
        return;
    }
    if (byte == ESC) {
        output.escapeSeen = true;
        return;
    }
    consolePutByte(byte);
    if (hooks().tap) hooks().tap(byte);
}

void clearScreen() {
    ++output.shownCount;
    clrscr();
    if (remote()) callerCodec().clear();
}

void clearToEndOfLine() {
    ++output.shownCount;
    clreol();
    if (remote()) callerCodec().clearToEndOfLine();
}

namespace {

// How many characters from text on may be shown as one run: printable characters of the speaker
// already shown last (no colour or prefix due), all on the screen line before its wrap column.
size_t plainRun(const char* text, uint8_t source) {
    if (source != output.lastSource) return 0;
    const int column = wherex();
    size_t n = 0;
    for (;; ++n) {
        const uint8_t c = uint8_t(text[n]);
        if (c < 0x20 || c == 0x7F) break;
        if (column + int(n) + 1 >= WRAP_COLUMN || output.lineLength + n + 1 >= size_t(LINE_BUFFER_SIZE - 1))
            break;
    }
    return n;
}

// The run byte by byte as showChar would show it, with the codec and the tap looked up once.
void showRun(const char* text, size_t n) {
    const bool toCaller = remote();
    const auto glyph = toCaller ? callerCodec().glyph : nullptr;
    const auto tap = hooks().tap;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = uint8_t(text[i]);
        ++output.shownCount;
        consolePutByte(byte);
        if (glyph) glyph(byte);
        if (tap) tap(byte);
        output.lineBuffer[output.lineLength++] = char(byte);
    }
    output.lineBuffer[output.lineLength] = '\0';
}

}  // namespace

void showText(const char* text, uint8_t source) {
    while (*text) {
        // Most of a line goes in runs; a speaker's first character (its colour and prefix),
        // controls and the character that reaches the wrap column take showChar.
        const size_t run = plainRun(text, source);
        if (run == 0) {
            showChar(uint8_t(*text++), source);
            continue;
        }
        showRun(text, run);
        text += run;
    }
    if (output.lineLength != 0) showChar(KEY_ENTER, source);
}

uint8_t currentColour() { return output.currentColour; }

const char* lineText() { return output.lineBuffer; }

uint16_t lineLength() { return output.lineLength; }

uint32_t shownCount() { return output.shownCount; }

void forgetLastSource() { output.lastSource = 0; }

uint8_t lastSource() { return output.lastSource; }

void resetOutput() {
    output = OutputState{};
    speaker = RemoteSpeaker{};
}

}  // namespace door::terminal
