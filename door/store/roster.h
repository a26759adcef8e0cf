// The node-table scan: what changed among the callers since this node last looked, as data for
// the layer that tells it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/event.h"
#include "common/shared_records.h"

namespace door::store {

// One change the scan found, in the order it is to be told. Names are as stored (NUL-ended):
// whoever shows them passes them through the name rule.
struct RosterChange {
    enum class Kind : uint8_t {
        Dropped,   // a caller whose door is gone without a word (name)
        Left,      // a caller left the door (name)
        Renamed,   // a caller of this room took another name (name, then other: the new one)
        Here,      // a caller is in this room (name), on a scan that lists who is present
        LeftRoom,  // a caller left this room (name); other: the room entered, empty when private
        Entered,   // a caller entered this room (name)
    };
    Kind kind;
    char name[NODE_NAME_SIZE + 1] = {};
    char other[sizeof(RoomRecord::name) + 1] = {};
};

struct RosterScan {
    std::vector<RosterChange> changes;
    int present = 0;  // the other callers found in this node's room
};

// Reads the node table, updates what this node knows of the others and returns what changed;
// `listPresent` (on arrival in a room) lists the callers present. Records of dead doors are
// emptied, and when a record was healed or emptied the other nodes are told to look again.
RosterScan scanRoster(bool listPresent);

// The service says node n's connection closed without its door's leave. When no door of n runs,
// its record is emptied (by the first door that holds n's mark: the others find it empty) and the
// rooms counted again. A caller this node knew there dropped carrier (one Dropped change) unless
// his door still runs with his record as it was (only its connection was cut): either way he is
// forgotten, and a new door's caller on n arrives as anyone arrives.
// `stillThere` tells the last case: a door of n still holds the node with the caller as he was
// (a dying door lets go of its files one by one, so the caller may ask again a moment later).
RosterScan nodeGone(int n, bool& stillThere);

}  // namespace door::store
