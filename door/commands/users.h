// Everyone in the door and on the linked boards, whispers and refusing them.
#pragma once

namespace door::commands {

void whisperCommand();
// A whisper to a caller of another board ("NAME@BOARD", NAME as typed): handed to the link, whose
// answer tells the caller whether it arrived.
void whisperAcross(const char* nameAtBoard, const char* text);
void toggleIgnore();
void listUsers();
// BOARDS: who is in the caller's room on the other boards the link reaches.
void listRemoteCallers();

}  // namespace door::commands
