// Posting whole texts through the line ring GBNT!LIN.GBD and reading them on receipt.
#pragma once

#include <cstdint>

#include "common/event.h"
#include "common/shared_records.h"

namespace door::store {

// Posts a text of at most 80 characters to a room or, with WHISPER_BASE + n, to node n alone,
// and sends the event that points to its slot (marked as the sysop's when the sysop typed it at
// this node's keyboard: it is shown as the SysOp's, as the sysop's keys are). False, and no
// event sent, when the text could not be written to its slot: it reaches nobody; false too when
// the link to the service is down (exchange::delivering()).
bool postLine(uint8_t target, const char* text, bool bySysop = false);

// Reads the text a received line event points to: false when its slot holds something else by
// now (a later text of another node or room: rooms share the ring), or cannot be read.
// A line whose slot holds another text is counted as missed (with the event's check, also a
// later text of the same node and room).
bool readPostedLine(ChatEvent event, LineRecord& line);

// The lines counted as missed since the last call, to be told once; the count starts again at 0.
unsigned takeMissedLines();
// With nothing else to show, missed lines are told once no more have been found for this long: a
// node catching up reads its backlog in batches, and one run of misses is told in one line.
inline constexpr int MISSED_TELL_GRACE_MS = 500;
// Milliseconds until the missed lines are due to be told when nothing else comes (0: now); -1 when
// none are waiting.
int missedLinesDueInMs();
void resetMissedLines();

}  // namespace door::store
