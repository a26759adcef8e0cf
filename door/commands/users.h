// Everyone in the door, whispers and refusing them.
#pragma once

namespace door::commands {

void whisperCommand();
void toggleIgnore();
void listUsers();

}  // namespace door::commands
