// Everything the door shows: the colour-code language, chat characters with their source's
// colour and name prefix, word wrap, and display-file bytes.
#pragma once

#include <cstdint>

#include "common/remote_text.h"

namespace door::terminal {

inline constexpr int LINE_BUFFER_SIZE = 128;

// A local-screen message's size, its line end and NUL included: room for a few directories of
// the longest the door keeps; longer texts are cut.
inline constexpr int LOCAL_TEXT_SIZE = 1024;
// Sysop-only text on the local screen, "\n\r" appended; nothing to the caller.
void printLocal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line of text as printLocal shows it (for reports of lower layers).
void reportLocally(const char* line);
void setColour(uint8_t attribute);
void putChar(uint8_t byte);
void showChar(uint8_t character, uint8_t source);
// A text of chat characters from a source, then its line ended when anything is on it.
void showText(const char* text, uint8_t source);
// A said line of another board's caller, posted by the link from `source`: chat text from
// "NAME@BOARD" in the caller's prompt mode with a colour of that speaker's own. Any other kind
// shows nothing here but ends a said line that was going on (its text is the caller's layer's).
void showRemoteSaid(const RemoteText& text, uint8_t source);
void printCodedText(const char* text);
void printCoded(const char* format, ...) __attribute__((format(printf, 1, 2)));
void showFileByte(uint8_t byte);
void clearScreen();
void clearToEndOfLine();

// The colour last set for the caller.
uint8_t currentColour();
// What the current screen line holds (NUL-terminated; after a line end, the line it ended) and
// its length: text of every source, for display and the wrap only. What this caller typed is
// kept apart by the engine.
const char* lineText();
uint16_t lineLength();
// Grows with everything shown to the caller (bytes, clears): compare two readings to learn
// whether anything was shown in between.
uint32_t shownCount();
// The next chat character starts a new source: colour and prefix are shown again.
void forgetLastSource();
// The source of the last chat character shown (0: none, or a text of the door).
uint8_t lastSource();

// Output state back to its first values (tests).
void resetOutput();

}  // namespace door::terminal
