// The sysop's action words at run time.
#pragma once

#include "common/table_records.h"

namespace door::actions {

struct ActionState {
    ::ActionRecord* actionTable = nullptr;  // whole GBNT!ACT.DAT
    int slotCount = 0;
};
// The layer's one copy; resetActions() frees it and puts it back to its first values.
ActionState& actionState();

void loadActionTable();
void listActions();
bool performAction(const char* word);
void freeActionTable();
// Action state back to its first values (tests).
void resetActions();

}  // namespace door::actions
