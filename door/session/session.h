// Program entry, the start-up and shutdown sequences and one chat session.
#pragma once

#include <cstdint>

namespace door::session {

// The whole door: start-up, session, shutdown. Returns the exit code.
int doorMain(int argc, char** argv);

void runChatSession();
void requireShare();

// Connects the layers: every hook a lower layer calls up through, installed once.
void wireLayers();
// Every layer's state back to its first values and the layers wired (tests, one fixture each).
void resetDoorState();

}  // namespace door::session
