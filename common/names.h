// Names as the door shows them: chat names, aliases and room names come from other callers and
// from shared files (an older version or a hand edit may have put anything there), so they may
// hold the door's colour and line codes ("@" + digit, "~") or control bytes. Put into a text as
// they stand, they would change colour or start lines on someone else's screen; shown, every such
// byte is a plain mark instead.
#pragma once

#include <cstdint>

inline constexpr char NAME_MARK = '?';

// True for a byte a name shows as it stands: printable and neither "@" nor "~".
bool plainNameByte(uint8_t byte);
// The byte, or the mark in its place (a NUL, the end of a name, stays).
uint8_t shownNameByte(uint8_t byte);
// True when every byte of the name shows as it stands: the test a new name has to pass.
bool plainName(const char* name);

// A name ready to be put into a coded text with %s: copied (cut to the longest field a name or
// room name has) with every byte that is not plain replaced by the mark.
class ShownName {
  public:
    explicit ShownName(const char* name);
    const char* text() const { return text_; }

  private:
    char text_[48];
};

