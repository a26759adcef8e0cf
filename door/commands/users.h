// Everyone in the door, whispers and refusing them.
#pragma once

void whisperCommand();
void toggleIgnore();
void listUsers();
