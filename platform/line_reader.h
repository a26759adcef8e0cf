#pragma once
// The one CR-terminated line reader shared by every program that reads a text
// file line by line. It reads raw bytes in blocks of LINE_BLOCK_SIZE from a
// POSIX file descriptor; its block state is one per program, so only one file
// is read line by line at a time.

#include <cstdint>

inline constexpr std::uint16_t LINE_BLOCK_SIZE = 80;

// Forgets the current block; call before the first line of every file.
void resetLineReader();

// Fills buffer (which must hold max + 1 bytes) with the next line,
// NUL-terminated, at most max characters. A CR ends a line (a second CR right
// after the end of a line is consumed with it), LF bytes are dropped wherever
// they stand, and the rest of a longer line comes back as the next line.
// Returns 0 when a line was read, 1 at end of file; with 1 the buffer may still
// hold a last line that had no CR. A failed read counts as the end of the file.
int readLine(int fd, char* buffer, std::uint16_t max);
