// Rooms: moving between them, listing them, ownership and expulsion.
#pragma once

void changeRoom(char* name);
void joinCommand();
void joinRoomByNumber(const char* text);
void listRooms();
void listRoomUsers();
void grantCommand();
void expelCommand();

// Pauses a long list after a screenful: "press any key", then the list's colour again.
void pauseList();
