// The sysop's command shell.
#pragma once

// Runs COMSPEC, else SHELL, without arguments, on the local terminal (put back in its normal mode
// for it, raw again afterwards, the screen redrawn in full) and waits for it. Returns at once when
// no local terminal is attached or neither variable names a program. Result: the shell's exit
// status, -1 when it could not run, no terminal is attached or no program is named.
int runShell();
