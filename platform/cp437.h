// Code page 437, the PC character set of the door's texts and screens.
#pragma once

#include <cstddef>
#include <cstdint>

// The CP437 byte drawing the Unicode character, or -1 when there is none.
int unicodeToCp437(uint32_t codePoint);

// UTF-8 of the byte's glyph into out (at least 4 bytes); returns the length.
size_t cp437ToUtf8(uint8_t byte, char* out);

// True when the locale (LC_ALL, else LC_CTYPE, else LANG) asks for UTF-8.
bool localeIsUtf8();
