// Remote Access's node information file and the list of users online.
#pragma once

#include <cstdint>

inline constexpr int USERON_RECORD_SIZE = 214;

struct NodeInfoState {
    int nodeInfoFile = -1;
    uint16_t highestListedNode = 0;
    char pageFilePath[96] = "";
};
extern NodeInfoState nodeInfo;

bool openNodeInfo();
void closeNodeInfo();
bool loadOwnNodeEntry(uint8_t node);
void listUsersOnline();
void pascalToC(char* text);
