/*
 * Defines the shared session state and two exits that unwind by exception.
 */
#include "door/session/state.h"

SessionState session;

void endDoor(int code) { throw DoorExit{code}; }

void leaveSession(int value) { throw SessionExit{value}; }
