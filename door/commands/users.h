// Everyone in the door and on the linked boards, whispers and refusing them.
#pragma once

namespace door::commands {

void whisperCommand();
void toggleIgnore();
void listUsers();
// BOARDS: who is in the caller's room on the other boards the link reaches.
void listRemoteCallers();

}  // namespace door::commands
