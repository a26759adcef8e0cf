// What a caller is told when an action of theirs did not happen: a file could not be written
// (one line each time, so nothing lost is taken for done), or a name was refused.
#pragma once

#include <cstdint>

namespace door::terminal {

enum class Undone : uint8_t { Line, Page, Room, Owner, Name, Answers };
void tellUndone(Undone what);
// A text of the caller's went nowhere: the link to the others is down.
void tellLinkDown();

// A name typed with colour codes, "~" or control bytes is refused and asked for again.
void tellNameRefused();

}  // namespace door::terminal
