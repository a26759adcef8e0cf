// The door's configuration and run-time switches.
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/base/write_failures.h"

namespace door {

namespace {
// Holds the program's one configuration and one set of switches, and turns the two ways out into
// thrown exceptions.
Config theConfig;
Toggles theToggles;
}  // namespace

const Config& config() { return theConfig; }
// The same object that config() returns, so changes show there at once.
Config& startupConfig() { return theConfig; }
Toggles& toggles() { return theToggles; }

void resetBase() {
    theConfig = Config{};
    theToggles = Toggles{};
    resetWriteFailures();
}

void endDoor(int code) { throw DoorExit{code}; }

void leaveSession(int value) { throw SessionExit{value}; }

}  // namespace door
