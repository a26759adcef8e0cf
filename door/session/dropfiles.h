// DOOR.SYS and DORINFO1.DEF.
#pragma once

namespace door::session {

void readDoorSys();
void readDorinfo();

}  // namespace door::session
