// Inside the store: its way to the hooks, and write access to what only the store writes.
#pragma once

#include <cstdint>

#include "door/store/store.h"

namespace door::store {

void local(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeFailed(const char* format, ...) __attribute__((format(printf, 1, 2)));

NodeRecord& ownRecord();
RoomRecord& roomRecord();
KnownNodes& knownNodes();
SharedFiles& sharedFiles();
// A join counted this node in currentRoom (and no leave has counted it out).
bool roomJoined();
void setLastPostedSlot(uint8_t slot);

}  // namespace door::store
