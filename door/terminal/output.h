// Everything the door shows: the colour-code language, chat characters with
// their source's colour and name prefix, word wrap, and display-file bytes.
#pragma once

#include <cstdint>

inline constexpr int LINE_BUFFER_SIZE = 128;

struct OutputState {
    uint8_t currentColour = 0;
    uint8_t lastSource = 0;
    char lineBuffer[LINE_BUFFER_SIZE] = {};
    uint16_t lineLength = 0;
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
extern OutputState output;

// Sysop-only text on the local screen, "\n\r" appended; nothing to the caller.
void printLocal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setColour(uint8_t attribute);
void putChar(uint8_t byte);
void showChar(uint8_t character, uint8_t source);
void printCodedText(const char* text);
void printCoded(const char* format, ...) __attribute__((format(printf, 1, 2)));
void showFileByte(uint8_t byte);
void clearScreen();
void clearToEndOfLine();
