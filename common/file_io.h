#pragma once
// Small helpers over POSIX file descriptors.

#include <cstddef>

// Writes all size bytes (going on after short writes and interrupts).
// Returns false when a write fails; errno then tells why.
bool writeAll(int fd, const void* data, std::size_t size);
