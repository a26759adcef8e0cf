// The layer's side of the signal handlers (the door's side is in idle.h).
#pragma once

// Read end of the self-pipe written by the handlers; -1 before signalsInstall().
int signalWakeFd();
// Empties the self-pipe.
void signalDrainWake();
// True once after each SIGWINCH.
bool signalTakeResize();
