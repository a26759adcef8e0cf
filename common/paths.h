#pragma once
// Directory texts: every directory kept by the programs ends in the path
// separator when it is not empty, so file names are appended directly.

#include <cstddef>
#include <string>

inline constexpr char PATH_SEPARATOR = '/';

// Appends PATH_SEPARATOR to a non-empty path that does not already end in
// one; an empty path stays empty. path is a NUL-terminated text in a buffer of
// size bytes. Returns false (path unchanged) when the buffer has no room.
bool addTrailingBackslash(char* path, std::size_t size);
void addTrailingBackslash(std::string& path);
