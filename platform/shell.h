// The sysop's command shell.
#pragma once

// Runs COMSPEC, else SHELL, else /bin/sh, without arguments, on the local terminal (put back in
// its normal mode for it, raw again afterwards, the screen redrawn in full) and waits for it.
// Returns at once when no local terminal is attached. Result: the shell's exit status, -1 when it
// could not run or no terminal is attached.
int runShell();
