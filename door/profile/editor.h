// The /EDIT settings editor.
#pragma once

void editCommand();
