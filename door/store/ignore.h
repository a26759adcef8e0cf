// The callers a caller ignores: nothing they say, type, act or whisper is shown to him. The list
// is kept for his next session in GBNT!IGN.GBD beside the alias file, one fixed record per
// ignored name, so a change is one positioned write under the file's lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace door::store {

inline constexpr char IGNORE_FILE[] = "GBNT!IGN.GBD";
// A record: the ignoring caller's name as the BBS knows him, then the ignored name ("NAME" or
// "NAME@BOARD"), each NUL-padded; an owner field starting with NUL is a free record.
inline constexpr size_t IGNORE_OWNER_SIZE = 36;
inline constexpr size_t IGNORE_NAME_SIZE = 64;
inline constexpr size_t IGNORE_RECORD_SIZE = IGNORE_OWNER_SIZE + IGNORE_NAME_SIZE;

// Reads the list of the caller known to the BBS as `owner`; a missing file is an empty list.
// False when the file exists but cannot be read (the list is then empty for this session).
bool loadIgnoreList(const char* owner);

enum class IgnoreChange { Added, Removed, NotSaved };
// Adds the name (compared without regard to case) or takes it off the list. NotSaved: the file
// could not be written; the list in memory is left as it was.
IgnoreChange toggleIgnored(const char* name);

// The name is on the list ("NAME@BOARD" for a caller of another board).
bool isIgnored(const char* name);
bool isIgnoredRemote(const char* name, const char* board);
// An action sentence of another board that starts with the name of a caller of that board on
// the list ("ZED waves." for ZED@BETA).
bool isIgnoredActor(const char* sentence, const char* board);
const std::vector<std::string>& ignoredNames();

// Empty list, no owner (tests).
void resetIgnoreList();

}  // namespace door::store
