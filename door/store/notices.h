// The notices between nodes and the node-table scan that announces arrivals, departures and
// renames.
#pragma once

#include <cstdint>

#include "common/event.h"

namespace door::store {

void scanNodeTable(bool listPresent);

// The handlers of the notice codes EV_ROSTER, EV_DROPPED, EV_TIMEOUT, EV_SYSOP_JOIN and
// EV_SYSOP_LEAVE, in code order.
using NoticeHandler = void (*)(ChatEvent event);
extern const NoticeHandler noticeHandlers[EV_SYSOP_LEAVE - EV_ROSTER + 1];
// Runs the handler of a notice code; false when the code has none.
bool handleNotice(ChatEvent event);

}  // namespace door::store
