// The sysop's status lines, key reading with the function keys, the
// information screens and the shell.
#pragma once

#include "door/engine/events.h"

void drawStatusLines();
// The next key as an event; call only after pollInput() saw one.
ChatEvent readKeyEvent();
void sysopShell();
void showExchangeInfo();
