// DOOR.SYS and DORINFO1.DEF.
#pragma once

void readDoorSys();
void readDorinfo();
