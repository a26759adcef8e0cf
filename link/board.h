// The board's side of the link, without sockets: what the doors' events and shared files say is
// happening in the linked rooms (lines, character-mode lines assembled from keys, actions,
// arrivals and departures) goes to the bridge, and what the bridge has for the board is posted
// into the rooms' line slots as the doors post theirs. The program hands in nodeweaver's events
// and sends the events this returns; the state is the caller's, passed in explicitly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/remote_list.h"
#include "link/bridge.h"

namespace gblink {

// An event word of the exchange: code, sender, target (a room number, a whisper's 0x80 + node,
// or 0 for all).
struct BoardEvent {
    uint8_t code = 0;
    uint8_t fromNode = 0;
    uint8_t target = 0;
    uint32_t check = 0;  // a posted line's check of its slot (0: none)
    bool operator==(const BoardEvent&) const = default;
};

// The shared files of the board's node directory, open as the doors open them (deny-none,
// read-write), so the doors' region locks bind the link and the link's bind them.
struct BoardFiles {
    std::string directory;  // ends in "/"
    int nodeTable = -1;     // GBNT!USR.GBD
    int roomFile = -1;      // GBNT!CNF.GBD
    int lineFile = -1;      // GBNT!LIN.GBD
    int mark = -1;          // an open of the node table of its own, holding the link's node mark
};

// Opens the three files (made empty when missing, as a door makes them); false with what failed.
bool openBoardFiles(const std::string& directory, BoardFiles& files, std::string& error);
void closeBoardFiles(BoardFiles& files);
// Holds the mark of the link's node in the node table, as a running door holds its own: a door
// started on that node is refused, and the doors know whether the remote list is a running link's.
// False with why when a running door (or another link) holds it; marks that do not work on this
// file system are told in `error` but do not stop the link.
bool holdNodeMark(BoardFiles& files, int node, std::string& error);

// The longest character-mode line kept per node; a longer one goes out in parts of this size.
inline constexpr size_t TYPED_LINE_MAX = 160;
inline constexpr int BOARD_NODES = 49;

// What the link knows of one node of the board.
struct KnownNode {
    std::string name;  // empty: not in the door
    std::string room;  // the room's name, empty for none
    uint8_t roomNumber = 0;
    // Its carrier dropped or its time ran out (told already): its leaving is not told again.
    bool gone = false;
    // Not in the door because its door died (another door cleared the record, or nobody holds
    // the node's mark while its record still names a caller).
    bool died = false;
    // Keys typed in character mode since its last Enter, backspaces applied.
    std::string typed;
    uint8_t typedRoom = 0;
    // The parts so far of its whisper for another board's caller, and for whom ("NAME@BOARD").
    std::string whisper;
    std::string whisperTo;
};

struct BoardState {
    int linkNode = 49;
    std::array<KnownNode, BOARD_NODES + 1> nodes;  // index = node number, 0 unused
};

// Reads the node table and takes who is where as known, without telling anyone: they were
// there before the link. The bridge learns them as present.
void boardStart(BoardState& state, const BoardFiles& files, Bridge& bridge);

// One event of the exchange.
void boardEvent(BoardState& state, const BoardFiles& files, Bridge& bridge, BoardEvent event);

// Reads the node table again and tells the bridge every change in the linked rooms since the last
// look (what EV_ROSTER asks for; also after the link's own connection to nodeweaver came back).
void boardRescan(BoardState& state, const BoardFiles& files, Bridge& bridge);

// nodeweaver says node's connection closed without a leave: the table is read again, and a caller
// whose door no longer holds the node dropped carrier. False while a door still holds it (a killed
// process lets go of its files after its connection; ask again a little later).
bool boardNodeGone(BoardState& state, const BoardFiles& files, Bridge& bridge, int node);

// Posts a line of the bridge into its room's line slots (one or more, see encodeRemoteText), each
// under the room record's lock as the doors post theirs; returns the events that announce them.
// A room without a record of that name, or with nobody in it, gets nothing.
std::vector<BoardEvent> postBoardLine(const BoardState& state, const BoardFiles& files,
                                      const BoardLine& line);

// The caller a whisper from another board is for: in a linked room, his whole name, else the
// first whose name begins with it (without regard to case). Node 0: nobody.
struct FoundCaller {
    int node = 0;
    std::string name;
    uint8_t roomNumber = 0;
    bool refuses = false;  // he refuses whispers (NODE_NO_WHISPERS)
};
FoundCaller findCaller(const BoardState& state, const BoardFiles& files, const std::string& name,
                       const std::vector<std::string>& rooms);

// The remote list file's content for the bridge's lists of the configured rooms.
RemoteList remoteListOf(const Config& config, const Bridge& bridge, bool up);
// Writes REMOTE_LIST_FILE into the directory whole (a new file renamed over the old); false
// when it could not be written. removeRemoteList deletes it.
bool writeRemoteList(const std::string& directory, const RemoteList& list);
void removeRemoteList(const std::string& directory);

}  // namespace gblink
