// The board's chat as the link takes part in it: the doors' events and shared files in, the
// other boards' lines out into the rooms' line slots.
#include "link/board.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/event.h"
#include "common/file_names.h"
#include "common/remote_text.h"
#include "common/shared_files/line_slots.h"
#include "common/shared_records.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/shared_files.h"
#include "platform/syscalls.h"

namespace gblink {
namespace {

using shared_files::SHARED_FILE_MODE;
constexpr long NODE_RECORD = sizeof(NodeRecord);
constexpr long ROOM_RECORD = sizeof(RoomRecord);
// Room numbers a record can carry: targets below the whisper base.
constexpr int ROOM_NUMBER_MAX = 127;
// Tries at a record range another program holds locked, each a read that waits a little itself.
constexpr int READ_ATTEMPTS = 50;

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool lockRefusal(int error) {
    return error == DOS_ERR_ACCESS_DENIED || error == DOS_ERR_SHARING || error == DOS_ERR_LOCK;
}

// Reads up to size bytes at offset, waiting out a door that holds part of the range locked;
// the bytes read, or -1.
long readAt(int handle, long offset, void* buffer, size_t size) {
    if (handle < 0) return -1;
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        if (dosSeek(handle, offset, SEEK_SET) < 0) return -1;
        const int got = readWithRetry(handle, buffer, size);
        if (got >= 0 || !lockRefusal(dosLastError())) return got;
    }
    return -1;
}

bool readRecordAt(int handle, long offset, void* record, size_t size) {
    return readAt(handle, offset, record, size) == long(size);
}

// The name of room `number`, empty when there is no such room.
std::string roomName(const BoardFiles& files, int number) {
    RoomRecord room{};
    if (!shared_files::readRoomRecord(files.roomFile, number, room) || room.number != number) return {};
    return fieldText(room.name, sizeof room.name);
}

// The table as it is now: name and room of every node in the door but the link's own. False
// when it cannot be read: a table unread tells nothing (it is not everyone gone).
bool readTable(const BoardState& state, const BoardFiles& files,
               std::array<KnownNode, BOARD_NODES + 1>& now) {
    now = {};
    NodeRecord table[BOARD_NODES] = {};
    const long got = readAt(files.nodeTable, 0, table, sizeof table);
    if (got < 0) return false;
    for (int n = 1; n <= BOARD_NODES && long(n) * NODE_RECORD <= got; ++n) {
        const NodeRecord& record = table[n - 1];
        if (record.node != n || n == state.linkNode) continue;
        if (record.name[0] == '\0') {
            now[n].died = (record.flags & NODE_DOOR_DIED) != 0;
            continue;
        }
        // A caller whose door is gone without a word (killed, crashed) and whose record no other
        // door has cleared yet: nobody holds the node's mark (the link's own handle holds its own).
        if (files.mark >= 0 && dosMarkHeld(files.mark, NODE_LIVENESS_BASE + n) == 0) {
            now[n].died = true;
            continue;
        }
        now[n].name = fieldText(record.name, sizeof record.name);
        now[n].roomNumber = record.room;
        RoomRecord room{};
        if (record.room >= 1 && record.room <= ROOM_NUMBER_MAX &&
            readAt(files.roomFile, long(record.room - 1) * ROOM_RECORD, &room, sizeof room) < 0)
            return false;  // unread, as the table: no move is made of it
        if (room.number == record.room) now[n].room = fieldText(room.name, sizeof room.name);
    }
    return true;
}

// True when the sender is a caller of another node (not the sysop's keyboard, not the link).
bool fromCaller(const BoardState& state, BoardEvent event) {
    const int node = event.fromNode;
    return (event.fromNode & SOURCE_SYSOP) == 0 && node >= 1 && node <= BOARD_NODES && node != state.linkNode;
}

// A key of a caller's room (not a whisper, not to everybody).
bool toRoom(BoardEvent event) { return event.target != TARGET_ALL && event.target < WHISPER_BASE; }

void sayTyped(KnownNode& node, const BoardFiles& files, Bridge& bridge) {
    if (!node.typed.empty() && node.typed.front() != '/' && !node.name.empty())
        bridge.boardSaid(roomName(files, node.typedRoom), node.name, node.typed);
}

void typedKey(BoardState& state, const BoardFiles& files, Bridge& bridge, BoardEvent event) {
    KnownNode& node = state.nodes[event.fromNode];
    // Keys of another room than the line began in start a new line.
    if (node.typedRoom != event.target) {
        node.typed.clear();
        node.typedRoom = event.target;
    }
    const uint8_t high = highCharOfCode(event.code);
    if (event.code == KEY_ENTER) {
        sayTyped(node, files, bridge);
        node.typed.clear();
    } else if (event.code == KEY_BACKSPACE) {
        if (!node.typed.empty()) node.typed.pop_back();
    } else if ((event.code >= 0x20 && event.code < 0x7F) || high != 0) {
        if (node.typed.size() >= TYPED_LINE_MAX) {
            // A command line takes no more; ordinary text goes out in parts, as a door's screen
            // line wraps.
            if (node.typed.front() == '/') return;
            sayTyped(node, files, bridge);
            node.typed.clear();
        }
        node.typed += char(high != 0 ? high : event.code);
    }
}

void postedLine(BoardState& state, const BoardFiles& files, Bridge& bridge, BoardEvent event) {
    LineRecord line{};
    // The slot may hold a later text of another node or room by now: only what was announced goes.
    if (!shared_files::readAnnouncedLine(files.lineFile, event.code - EV_LINE_BASE, event.fromNode,
                                         event.target, line, event.check))
        return;
    if (line.text[0] == TEXT_CONTROL || line.text[0] == TEXT_REMOTE) return;
    const std::string room = roomName(files, event.target);
    if (line.text[0] == TEXT_SYSTEM) {
        bridge.boardActed(room, line.text + 1);
        return;
    }
    NodeRecord sender{};
    if (!readRecordAt(files.nodeTable, long(event.fromNode - 1) * NODE_RECORD, &sender, sizeof sender) ||
        sender.node != event.fromNode || sender.name[0] == '\0')
        return;
    state.nodes[event.fromNode].typed.clear();
    bridge.boardSaid(room, fieldText(sender.name, sizeof sender.name), line.text);
}

// A part of a caller's whisper for another board's caller, posted to the link's node alone; the
// last part hands the whole to the bridge.
void whisperToLink(BoardState& state, const BoardFiles& files, Bridge& bridge, BoardEvent event) {
    LineRecord line{};
    if (!shared_files::readAnnouncedLine(files.lineFile, event.code - EV_LINE_BASE, event.fromNode,
                                         event.target, line))
        return;
    RemoteText part;
    if (!decodeRemoteText(line.text, sizeof line.text, part) ||
        (part.kind != RemoteKind::Whispered && part.kind != RemoteKind::WhisperedMore))
        return;
    NodeRecord sender{};
    if (!readRecordAt(files.nodeTable, long(event.fromNode - 1) * NODE_RECORD, &sender, sizeof sender) ||
        sender.node != event.fromNode || sender.name[0] == '\0')
        return;
    KnownNode& node = state.nodes[event.fromNode];
    // The pieces of one whisper come one after another from its node: one to another caller starts anew.
    if (node.whisperTo != std::string(part.name) + "@" + part.board) node.whisper.clear();
    node.whisperTo = std::string(part.name) + "@" + part.board;
    if (node.whisper.size() < REMOTE_TEXT_MAX * 4) node.whisper += part.text;
    if (part.kind == RemoteKind::WhisperedMore) return;
    bridge.boardWhisper(event.fromNode, fieldText(sender.name, sizeof sender.name), part.name, part.board,
                        node.whisper);
    node.whisper.clear();
    node.whisperTo.clear();
}

void tell(Bridge& bridge, const KnownNode& node, Presence change) {
    if (!node.room.empty() && !node.name.empty()) bridge.boardPresence(node.room, node.name, change);
}

// The room record of that name with someone in it: its number, 0 for none.
int occupiedRoom(const BoardFiles& files, const std::string& name) {
    RoomRecord rooms[ROOM_NUMBER_MAX] = {};
    const long got = readAt(files.roomFile, 0, rooms, sizeof rooms);
    for (int r = 1; r <= ROOM_NUMBER_MAX && long(r) * ROOM_RECORD <= got; ++r) {
        const RoomRecord& room = rooms[r - 1];
        if (room.number == r && room.occupants > 0 && fieldText(room.name, sizeof room.name) == name)
            return r;
    }
    return 0;
}

// One slot text into the room's next slot.
shared_files::Post postSlot(const BoardState& state, const BoardFiles& files, int number,
                            const std::string& text) {
    LineRecord line{};
    line.node = uint8_t(state.linkNode);
    line.room = uint8_t(number);
    std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
    return shared_files::postLine(files.roomFile, files.lineFile, number, line);
}

RemoteKind remoteKind(BoardLine::Kind kind) {
    using K = BoardLine::Kind;
    switch (kind) {
    case K::Said:
        return RemoteKind::Said;
    case K::Acted:
        return RemoteKind::Acted;
    case K::Entered:
        return RemoteKind::Entered;
    case K::Left:
        return RemoteKind::Left;
    case K::Dropped:
        return RemoteKind::Dropped;
    case K::TimedOut:
        return RemoteKind::TimedOut;
    case K::OutOfReach:
        return RemoteKind::OutOfReach;
    case K::BackInReach:
        return RemoteKind::BackInReach;
    case K::Whispered:
        return RemoteKind::Whispered;
    case K::WhisperAnswer:
        return RemoteKind::WhisperAnswer;
    }
    return RemoteKind::Said;
}

std::string remoteListPath(const std::string& directory) { return directory + REMOTE_LIST_FILE; }

}  // namespace

bool openBoardFiles(const std::string& directory, BoardFiles& files, std::string& error) {
    closeBoardFiles(files);
    files.directory = directory;
    if (!files.directory.empty() && files.directory.back() != '/') files.directory += '/';
    struct {
        const char* name;
        int* handle;
    } wanted[] = {
        {NODE_TABLE_FILE, &files.nodeTable}, {ROOM_FILE, &files.roomFile}, {LINE_FILE, &files.lineFile}};
    for (auto& w : wanted) {
        const std::string path = files.directory + w.name;
        *w.handle = openOrCreate(path.c_str(), SHARED_FILE_MODE, nullptr);
        if (*w.handle < 0) {
            error = "cannot open " + path + " (DOS error " + std::to_string(dosLastError()) + ")";
            closeBoardFiles(files);
            return false;
        }
    }
    return true;
}

bool holdNodeMark(BoardFiles& files, int node, std::string& error) {
    if (files.mark < 0) files.mark = dosOpen((files.directory + NODE_TABLE_FILE).c_str(), SHARED_FILE_MODE);
    const int result = files.mark < 0 ? dosLastError() : dosHoldMark(files.mark, NODE_LIVENESS_BASE + node);
    if (result == 0) return true;
    if (result == DOS_ERR_ACCESS_DENIED) {
        error = "node " + std::to_string(node) + " is held by a running door or link";
        return false;
    }
    error = "cannot mark node " + std::to_string(node) + " as the link's (DOS error " +
            std::to_string(result) + "); the doors cannot tell a list it leaves behind";
    return true;
}

void closeBoardFiles(BoardFiles& files) {
    for (int* handle : {&files.nodeTable, &files.roomFile, &files.lineFile, &files.mark}) {
        if (*handle >= 0) dosClose(*handle);
        *handle = -1;
    }
}

void boardStart(BoardState& state, const BoardFiles& files, Bridge& bridge) {
    std::array<KnownNode, BOARD_NODES + 1> now;
    if (!readTable(state, files, now)) return;
    for (int n = 1; n <= BOARD_NODES; ++n) {
        state.nodes[n] = std::move(now[n]);
        if (!state.nodes[n].name.empty() && !state.nodes[n].room.empty())
            bridge.boardPresent(state.nodes[n].room, state.nodes[n].name);
    }
}

void boardRescan(BoardState& state, const BoardFiles& files, Bridge& bridge) {
    std::array<KnownNode, BOARD_NODES + 1> now;
    if (!readTable(state, files, now)) return;
    for (int n = 1; n <= BOARD_NODES; ++n) {
        KnownNode& was = state.nodes[n];
        KnownNode& is = now[n];
        const bool sameCaller = was.name == is.name;
        if (sameCaller && was.room == is.room && was.roomNumber == is.roomNumber) continue;
        // A caller whose drop or time-out was told has left already; one whose door died
        // dropped carrier, as the doors show it.
        if (!was.gone) tell(bridge, was, is.name.empty() && is.died ? Presence::Dropped : Presence::Left);
        tell(bridge, is, Presence::Entered);
        if (sameCaller) {
            is.typed = std::move(was.typed);
            is.typedRoom = was.typedRoom;
        }
        was = std::move(is);
    }
}

bool boardNodeGone(BoardState& state, const BoardFiles& files, Bridge& bridge, int node) {
    if (node < 1 || node > BOARD_NODES || node == state.linkNode) return true;
    boardRescan(state, files, bridge);
    const KnownNode& known = state.nodes[node];
    if (known.name.empty() || known.gone) return true;
    // Still named: settled only when a door holds the node (its connection alone was cut).
    return files.mark < 0 || dosMarkHeld(files.mark, NODE_LIVENESS_BASE + node) != 1;
}

void boardEvent(BoardState& state, const BoardFiles& files, Bridge& bridge, BoardEvent event) {
    const uint8_t code = event.code;
    if (code == EV_ROSTER) {
        boardRescan(state, files, bridge);
        return;
    }
    if (!fromCaller(state, event)) return;
    if (event.target == WHISPER_BASE + state.linkNode && code >= EV_LINE_BASE &&
        code < EV_LINE_BASE + LINE_SLOTS) {
        whisperToLink(state, files, bridge, event);
        return;
    }
    KnownNode& node = state.nodes[event.fromNode];
    if (code == EV_DROPPED || code == EV_TIMEOUT) {
        if (node.gone || node.name.empty() || node.roomNumber != event.target) return;
        tell(bridge, node, code == EV_DROPPED ? Presence::Dropped : Presence::TimedOut);
        node.gone = true;
        return;
    }
    if (!toRoom(event)) return;
    if (code >= EV_LINE_BASE && code < EV_LINE_BASE + LINE_SLOTS) {
        postedLine(state, files, bridge, event);
        return;
    }
    // Keys count only from a caller the link knows in the room they are typed to.
    if (node.name.empty() || node.roomNumber != event.target) return;
    typedKey(state, files, bridge, event);
}

std::vector<BoardEvent> postBoardLine(const BoardState& state, const BoardFiles& files,
                                      const BoardLine& line) {
    std::vector<BoardEvent> events;
    const bool whisper = line.node >= 1 && line.node <= BOARD_NODES;
    // A whisper goes into its caller's room's slots (the slot's room does not matter to it), to
    // that node alone.
    const int number =
        whisper ? std::max<int>(1, state.nodes[line.node].roomNumber) : occupiedRoom(files, line.room);
    if (number == 0) return events;
    const uint8_t target = whisper ? uint8_t(WHISPER_BASE + line.node) : uint8_t(number);
    std::string name, board;
    if (line.kind == BoardLine::Kind::Acted) {
        board = line.speaker;
    } else {
        const size_t at = line.speaker.rfind('@');
        name = line.speaker.substr(0, at);
        if (at != std::string::npos) board = line.speaker.substr(at + 1);
    }
    for (const std::string& text : encodeRemoteText(remoteKind(line.kind), name, board, line.text)) {
        const shared_files::Post post = postSlot(state, files, number, text);
        // A slot left unwritten is not announced: it still holds an older text.
        if (post.result == shared_files::PostResult::Posted)
            events.push_back(
                {uint8_t(EV_LINE_BASE + post.slot), uint8_t(state.linkNode), target, post.check});
    }
    return events;
}

FoundCaller findCaller(const BoardState& state, const BoardFiles& files, const std::string& name,
                       const std::vector<std::string>& rooms) {
    std::array<KnownNode, BOARD_NODES + 1> now;
    FoundCaller found;
    if (name.empty() || !readTable(state, files, now)) return found;
    std::string wanted = name;
    for (char& c : wanted) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A whole name first, else the first whose name begins with it (as a whisper by name finds one).
    for (const bool whole : {true, false})
        for (int n = 1; n <= BOARD_NODES; ++n) {
            const KnownNode& k = now[n];
            if (k.name.empty() || std::find(rooms.begin(), rooms.end(), k.room) == rooms.end()) continue;
            std::string upper = k.name;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            if (whole ? upper != wanted : upper.rfind(wanted, 0) != 0) continue;
            NodeRecord record{};
            found.refuses =
                readRecordAt(files.nodeTable, long(n - 1) * NODE_RECORD, &record, sizeof record) &&
                (record.flags & NODE_NO_WHISPERS) != 0;
            found.node = n;
            found.name = k.name;
            found.roomNumber = k.roomNumber;
            return found;
        }
    return found;
}

RemoteList remoteListOf(const Config& config, const Bridge& bridge, bool up) {
    RemoteList list;
    list.up = up;
    list.node = config.node;
    for (const auto& room : config.rooms) {
        for (const std::string& who : bridge.remoteList(room.room)) {
            const size_t at = who.rfind('@');
            if (at == std::string::npos) continue;
            list.entries.push_back({room.room, who.substr(0, at), who.substr(at + 1)});
            if (list.entries.size() >= REMOTE_LIST_MAX) return list;
        }
    }
    return list;
}

bool writeRemoteList(const std::string& directory, const RemoteList& list) {
    const std::string path = remoteListPath(directory);
    const std::string text = formatRemoteList(list);
    return replaceFile(path.c_str(), text.data(), text.size(), 0644);
}

void removeRemoteList(const std::string& directory) { sysCalls().unlink(remoteListPath(directory).c_str()); }

}  // namespace gblink
