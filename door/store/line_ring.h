// Posting whole texts through the line ring GBNT!LIN.GBD and showing them on receipt.
#pragma once

#include <cstdint>

#include "common/event.h"

namespace door::store {

// Posts a text of at most 80 characters to a room or, with WHISPER_BASE + n, to node n alone,
// and sends the event that points to its slot (marked as the sysop's when the sysop typed it at
// this node's keyboard: it is shown as the SysOp's, as the sysop's keys are). False, and no
// event sent, when the text could not be written to its slot: it reaches nobody.
bool postLine(uint8_t target, const char* text, bool bySysop = false);

// What a received posted line turned out to be.
enum class PostedLine {
    Shown,     // shown to the caller (or nothing to show)
    Expelled,  // the room owner's control text: this caller is expelled from the room
};
PostedLine showPostedLine(ChatEvent event);

}  // namespace door::store
