// Small services of the host system for the layers above, so that they make no system call of
// their own: plain files the door appends to or rewrites, questions about descriptors, writing a
// whole buffer, and the pause between two tries at something another process holds. All of them go
// through the system-call table.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Opens path for writing at its end, creating it with mode when missing (never truncating, so a
// file another node created a moment earlier loses nothing). Close-on-exec. -1 on failure.
int openAppend(const char* path, mode_t mode);
// Opens path for writing from an empty file, creating it with mode when missing. -1 on failure.
// Neither these nor openRead go through a symbolic link: the files lie in directories other
// users of the machine may write to.
int openTruncate(const char* path, mode_t mode);
// Opens path for reading. -1 on failure.
int openRead(const char* path);
// Closes fd and tells whether the close succeeded: a false close of a file written to means its
// last data may not have reached the disk (errno tells why).
bool closeChecked(int fd);
// Deletes the file path names; false (errno set) when it could not.
bool removeFile(const char* path);
// Opens a terminal device for reading and writing without making it the controlling terminal.
int openTerminal(const char* path);
void closeHandle(int fd);

// Writes all size bytes, going on after short writes and interrupts. False when a write fails or
// writes nothing (errno then tells why: EIO for the latter). Async-signal-safe.
bool writeAll(int fd, const void* data, size_t size);

// True while the file open on fd still has a name (it was not deleted since it was opened).
bool handleHasName(int fd);
// True when fd is open on a terminal.
bool isTerminal(int fd);
// True when both descriptors are open on the same file or device.
bool sameFile(int fdA, int fdB);
// True when path names a directory (symbolic links followed).
bool isDirectory(const char* path);

// Bytes of memory the system has free right now; 0 when it does not say.
unsigned long long freeMemoryBytes();
// Bytes the kernel says are available for new work (MemAvailable); 0 when it does not say.
unsigned long long availableMemoryBytes();

// A short pause between two tries at a file or lock another program holds: the processor is
// yielded for ms milliseconds (at least 1) in the node's wait loop, whose before-sleep hooks write
// out queued output first. A signal ends it early.
void platformRetryPause(int ms);
