// Rooms: moving between them, listing them, ownership and expulsion.
#pragma once

#include <cstdint>

#include "common/names.h"
#include "common/shared_records.h"

namespace door::commands {

void changeRoom(char* name);
// The first join of a session, into the room the options name; tells the caller when no room
// number was left.
void joinStartRoom(const char* name);
// The room owner's expulsion: the caller goes to PUBLIC.
void expelledToPublic();
void joinCommand();
void joinRoomByNumber(const char* text);
void listRooms();
void listRoomUsers();
void grantCommand();
void expelCommand();

// Pauses a long list after a screenful: "press any key", then the list's colour again.
void pauseList();

// The rule above and below the room and user lists: 73 hyphens and a line end.
inline constexpr const char* LIST_SEPARATOR =
    "-------------------------------------------------------------------------\n";
// Calls row() for every caller in the door, or only those in this node's room, in node order,
// with the room each is in, pausing after every screenful.
void listCallerRows(bool roomOnly, void (*row)(int node, const NodeRecord& record, const RoomRecord& room));
// An initial as it is printed: a blank for a byte 0.
inline char initialChar(uint8_t c) { return c ? char(shownNameByte(c)) : ' '; }

}  // namespace door::commands
