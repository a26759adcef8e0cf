// The sysop's status lines, key reading with the function keys, the information screens, the
// shell and the two windows of the local screen.
#pragma once

#include <cstdint>

#include "common/event.h"

namespace door::console {

// What the console needs from the layers above it, installed once at start-up.
struct Hooks {
    // Around the sysop's shell: let go of, and take back, the files the layers above hold open.
    // Hooks: the shell starts from a sysop key inside the console's key reading, which every
    // layer's key wait goes through, and the BBS's node information file is a layer above.
    void (*beforeShell)() = nullptr;
    void (*afterShell)() = nullptr;
};
void installHooks(const Hooks& hooks);

// The names the status line shows: the caller's real name and chat alias.
void setStatusNames(const char* realName, const char* alias);
// The caller's real (BBS) name as the status line shows it; empty until the profile sets it.
const char* statusRealName();

void drawStatusLines();
// The next key as an event; call only after pollInput() saw one.
ChatEvent readKeyEvent();
void sysopShell();
void showExchangeInfo();

// The local screen's two windows: the chat above, the two status lines below.
void useChatWindow();
void useStatusWindow();
// Back to the whole screen as one window (at the end of the session).
void useWholeScreen();
// The status window is the one in use (what is drawn now is not chat).
bool inStatusWindow();

// Console state back to its first values (tests).
void resetConsole();

}  // namespace door::console
