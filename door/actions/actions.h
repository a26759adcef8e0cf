// The sysop's action words at run time.
#pragma once

struct ActionState {
    struct ActionRecord* actionTable = nullptr;  // whole GBNT!ACT.DAT
    int slotCount = 0;
};
extern ActionState actions;

void loadActionTable();
void listActions();
bool performAction(const char* word);
void freeActionTable();
