// Program entry, the start-up and shutdown sequences and one chat session.
#pragma once

#include <cstdint>

// The whole door: start-up, session, shutdown. Returns the exit code.
int doorMain(int argc, char** argv);

void runChatSession();
// Reports an error locally and in the activity log, then goes on.
void reportError(const char* text);
uint16_t initialsOf(const char* name);
void useChatWindow();
void useStatusWindow();
void requireShare();
