// Texts between the board (CP437, the door's "@" colour and "~" line codes) and IRC (UTF-8).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace gblink {

// The parts one after another. (GCC 12 warns falsely, -Wrestrict, of a literal put before a
// temporary string with +.)
std::string concat(std::initializer_list<std::string_view> parts);

// UTF-8 of a board text, for IRC. Control bytes and the door's codes never reach the network.
std::string boardToIrc(std::string_view cp437);

// A text received from IRC as the board may show it: UTF-8 decoded to CP437 (characters with no
// CP437 glyph and broken sequences become the mark), every control byte, "@" and "~" a mark, a
// leading "/" preceded by a blank so it never reads as a command, cut to maxBytes.
std::string ircToBoard(std::string_view utf8, size_t maxBytes);

// The text without mIRC formatting: bold, italics, underline, strike-through, monospace, reverse,
// reset, and colours with their numbers (2-digit "\x03FG,BG" and 6-digit hex "\x04RRGGBB,RRGGBB").
std::string withoutIrcFormatting(std::string_view text);

// A text for IRC in parts of at most maxBytes each, cut after a blank where there is one within
// the part (else at a UTF-8 character's start), the blank dropped; one part when it fits.
std::vector<std::string> splitForIrc(std::string_view utf8, size_t maxBytes);

// True when text matches an IRC mask ("*" any run, "?" one character), without regard to case.
bool maskMatches(std::string_view mask, std::string_view text);

}  // namespace gblink
