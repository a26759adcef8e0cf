// The two ways out of deep inside the door.
#pragma once

namespace door {

// Ends the door process with an exit code. Thrown, never caught below the entry point, so that
// destructors and terminal restoration run.
struct DoorExit {
    int code;
};
[[noreturn]] void endDoor(int code);

// The non-local exit of a chat session on carrier loss or time-out; caught by runChatSession
// (or, before the session is armed, by the entry point, which then runs the shutdown sequence).
struct SessionExit {
    int value;
};
[[noreturn]] void leaveSession(int value);

// Configuration and switches back to their first values (tests).
void resetBase();

}  // namespace door
