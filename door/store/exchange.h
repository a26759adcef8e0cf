// Posting whole texts through the line ring, showing them on receipt, the
// notices between nodes and the node-table scan.
#pragma once

#include <cstdint>

#include "door/engine/events.h"

// Posts a text of at most 80 characters to a room or, with WHISPER_BASE + n,
// to node n alone.
void postLine(uint8_t target, const char* text);
void showPostedLine(ChatEvent event);
void scanNodeTable(bool listPresent);

using NoticeHandler = void (*)(ChatEvent event);
extern const NoticeHandler noticeHandlers[5];
