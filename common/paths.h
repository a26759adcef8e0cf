#pragma once
// Directory texts: every directory kept by the programs ends in the path
// separator when it is not empty, so file names are appended directly.

#include <cstddef>
#include <string>

inline constexpr char PATH_SEPARATOR = '/';

// The size of the fixed fields that keep a directory (its separator and NUL included): a
// directory's text may hold DIRECTORY_TEXT_LIMIT characters before its separator is added.
inline constexpr std::size_t PATH_FIELD_SIZE = 256;
inline constexpr std::size_t DIRECTORY_TEXT_LIMIT = PATH_FIELD_SIZE - 2;

// Appends PATH_SEPARATOR to a non-empty path that does not already end in
// one; an empty path stays empty. path is a NUL-terminated text in a buffer of
// size bytes. Returns false (path unchanged) when the buffer has no room.
bool addTrailingBackslash(char* path, std::size_t size);
void addTrailingBackslash(std::string& path);
