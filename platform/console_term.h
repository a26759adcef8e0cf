// Inside the console: what the terminal side tells the model side.
#pragma once

// Rows of the attached terminal, 0 when headless.
int consoleTermRows();
// The height forced with consoleSetHeight, 0 when none.
int consoleForcedHeight();
