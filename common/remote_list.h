// The remote list file (REMOTE_LIST_FILE in the node directory): who is in each linked room on
// the other boards. gbnet-link writes it whole (a new file renamed over the old) whenever it
// changes; a door reads it for the caller who asks.
//   first line  "GBNET-LINK UP" or "GBNET-LINK DOWN" (the other boards out of reach), then a blank
//               and the link's node, whose mark (NODE_LIVENESS_BASE) it holds while it runs
//               (a list a killed link left behind is known by that)
//   then a line per remote caller: ROOM, a tab, NAME, a tab, BOARD
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most remote callers a list holds; a longer file is read that far.
inline constexpr size_t REMOTE_LIST_MAX = 2000;

struct RemoteEntry {
    std::string room;
    std::string name;
    std::string board;
    bool operator==(const RemoteEntry&) const = default;
};

struct RemoteList {
    bool up = false;
    int node = 0;  // the link's node, 0 when the list does not say
    std::vector<RemoteEntry> entries;
};

std::string formatRemoteList(const RemoteList& list);
// False when the text is not a remote list. Fields are cut to 40 bytes, control bytes dropped.
bool parseRemoteList(std::string_view text, RemoteList& list);
