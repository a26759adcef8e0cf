// What every fuzz target of a door parser shares: one private directory, the input written
// to a file the real reader opens, fresh door state for every run, the local screen thrown
// away and a keyboard that always has Enter waiting, so no prompt can block a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz {

// The directory of this process (created once), with a trailing slash.
const std::string& dir();
// dir() + name.
std::string path(const char* name);
// Writes the bytes to dir() + name, replacing the file.
void writeInput(const char* name, const uint8_t* data, size_t size);
// Removes dir() + name if it exists.
void removeFile(const char* name);

// Door state as a fresh local session on node 2 in dir(): every subsystem's globals reset,
// screen output discarded, the keyboard refilled with Enter keys.
void resetDoor();
// Opens the shared files of dir() (creating what is missing); false when that failed.
bool openShared();
// Closes what resetDoor and openShared opened.
void closeDoor();

// Runs the door code; an end of the door or of the session it asks for ends the run.
void guarded(const std::function<void()>& run);

}  // namespace fuzz

// The targets call the door's layers by their plain names.
#include "tests/support/door_namespaces.h"
