// The layer's side of the signal handlers (the door's side is in idle.h).
#pragma once

// Empties the self-pipe.
void signalDrainWake();
// True once after each SIGWINCH.
bool signalTakeResize();
