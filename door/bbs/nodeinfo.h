// Remote Access's node information file and the list of users online.
#pragma once

#include <cstdint>

#include "door/base/config.h"

namespace door::bbs {

inline constexpr int USERON_RECORD_SIZE = 214;

struct NodeInfoState {
    int nodeInfoFile = -1;
    uint16_t highestListedNode = 0;
    char pageFilePath[PATH_FIELD + 16] = "";  // the semaphore directory and NODE<n>.RA
    bool heldBeforeShell = false;             // the file was open when the sysop's shell let it go
};
// The layer's one copy; resetNodeInfo() puts it back to its first values.
NodeInfoState& nodeInfo();

bool openNodeInfo();
void closeNodeInfo();
// Around the sysop's shell: the file is let go, and opened again only when it was open before.
void releaseForShell();
void reopenAfterShell();
// Closed and back to its first values (tests).
void resetNodeInfo();
bool loadOwnNodeEntry(uint8_t node);
// Without Remote Access (no USERON.BBS): the caller named by the drop file, and pages go to the
// door's own nodes' NODE<n>.RA files.
void useDoorNodes(uint8_t node);
// True when the node has a caller in the door now (its node-table record).
bool nodeInDoor(int node);
void listUsersOnline();
// A length-prefixed text (length byte, then the characters) turned into a
// NUL-terminated one in place. The length is bounded by the field: at most
// fieldSize - 1 characters are kept, whatever the length byte says.
void pascalToC(char* text, int fieldSize);
// The same for a buffer of at least 256 bytes (any length byte fits).
void pascalToC(char* text);

}  // namespace door::bbs
