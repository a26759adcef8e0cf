// DOOR.SYS, DORINFO1.DEF and DOOR32.SYS.
#pragma once

namespace door::session {

void readDoorSys();
void readDorinfo();
void readDoor32Sys();

}  // namespace door::session
