// The board's side of the link on real files and locks in a temporary node directory: what of the
// doors' events goes to the other boards (as IRC lines of the bridge), what never does, the
// presence told from node-table changes, and the other boards' lines posted into the rooms' slots.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "common/event.h"
#include "common/file_names.h"
#include "common/remote_list.h"
#include "common/remote_text.h"
#include "common/shared_files/line_slots.h"
#include "common/shared_records.h"
#include "link/board.h"
#include "platform/dosfile.h"
#include "platform/syscalls.h"

namespace {

using gblink::BoardEvent;
using gblink::BoardLine;
using L = gblink::BoardLine::Kind;

constexpr uint8_t LINK = 49;

// Rooms of the board: 1 PUBLIC and 2 GAMES are linked, 3 is private, 4 unlinked, 5 empty.
struct Room {
    const char* name;
    uint16_t occupants;
};
constexpr Room ROOMS[] = {{"PUBLIC", 2}, {"GAMES", 1}, {"/SECRET", 1}, {"LOUNGE", 1}, {"ATTIC", 0}};

struct BoardTest : ::testing::Test {
    std::string dir;
    gblink::IrcClient irc{[] {
        gblink::IrcClient::Settings s;
        s.nick = "ALPHA";
        s.channels = {"#gb-public", "#gb-games"};
        s.paceBurst = 1000;
        return s;
    }()};
    gblink::Config config = [] {
        gblink::Config c;
        c.board = "ALPHA";
        c.rooms = {{"PUBLIC", "#gb-public"}, {"GAMES", "#gb-games"}};
        c.peers = {"BETA", "GAMMA"};
        return c;
    }();
    gblink::Bridge bridge{config, irc};
    gblink::BoardFiles files;
    gblink::BoardState state;

    void SetUp() override {
        char pattern[] = "/tmp/gblink-board-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        std::string error;
        ASSERT_TRUE(gblink::openBoardFiles(dir, files, error)) << error;
        for (int r = 1; r <= int(std::size(ROOMS)); ++r) {
            RoomRecord room{};
            std::snprintf(room.name, sizeof room.name, "%s", ROOMS[r - 1].name);
            room.number = uint8_t(r);
            room.occupants = ROOMS[r - 1].occupants;
            room.lastSlot = uint8_t(r == 1 ? 39 : 5);
            writeRecord(files.roomFile, (r - 1) * sizeof room, room);
        }
        state.linkNode = LINK;
        irc.connected();
        feed(
            ":srv 001 ALPHA :hi\r\n"
            ":ALPHA!a@h JOIN #gb-public\r\n:srv 366 ALPHA #gb-public :end\r\n"
            ":ALPHA!a@h JOIN #gb-games\r\n:srv 366 ALPHA #gb-games :end\r\n");
        sent();
        bridge.takeLines();
    }
    void TearDown() override {
        gblink::closeBoardFiles(files);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    template <typename Record>
    void writeRecord(int handle, size_t offset, const Record& record) {
        ASSERT_GE(dosSeek(handle, long(offset), SEEK_SET), 0);
        ASSERT_TRUE(dosWriteAll(handle, &record, sizeof record));
    }
    // Node n is in the door as name, in room; an empty name empties its record.
    void node(int n, const char* name, uint8_t room) {
        NodeRecord record{};
        std::snprintf(record.name, sizeof record.name, "%s", name);
        record.node = name[0] != '\0' ? uint8_t(n) : 0;
        record.room = room;
        writeRecord(files.nodeTable, (n - 1) * sizeof record, record);
    }
    // The record of node `n` emptied by another door after n's door died in room `room`.
    void clearedAsDied(int n, uint8_t room) {
        NodeRecord cleared{};
        cleared.node = uint8_t(n);
        cleared.room = room;
        cleared.flags = NODE_DOOR_DIED;
        writeRecord(files.nodeTable, (n - 1) * sizeof cleared, cleared);
    }
    // A door of node `n` posts a text into slot `slot`, as of room `room`.
    void slot(int s, int n, uint8_t room, const std::string& text) {
        LineRecord line{};
        line.node = uint8_t(n);
        line.room = room;
        std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
        writeRecord(files.lineFile, s * sizeof line, line);
    }
    LineRecord slotAt(int s) {
        LineRecord line{};
        dosSeek(files.lineFile, long(s) * long(sizeof line), SEEK_SET);
        dosRead(files.lineFile, &line, sizeof line);
        return line;
    }
    RoomRecord roomAt(int r) {
        RoomRecord room{};
        dosSeek(files.roomFile, long(r - 1) * long(sizeof room), SEEK_SET);
        dosRead(files.roomFile, &room, sizeof room);
        return room;
    }
    void event(uint8_t code, uint8_t from, uint8_t target) {
        gblink::boardEvent(state, files, bridge, BoardEvent{code, from, target});
    }
    void feed(const std::string& lines) {
        irc.receive(lines);
        for (const auto& e : irc.takeEvents()) bridge.ircEvent(e);
    }
    // What went to the IRC server since the last call.
    std::string sent() { return irc.takeOutput(0); }
    // Callers present in PUBLIC (2), GAMES (3), the private room (4) and LOUNGE (5), known from
    // the start.
    void startWithCallers() {
        node(2, "ANN", 1);
        node(3, "BOB", 2);
        node(4, "CY", 3);
        node(5, "DEE", 4);
        gblink::boardStart(state, files, bridge);
    }
};

TEST_F(BoardTest, PostedLinesGoOutAndOthersStayHome) {
    startWithCallers();
    EXPECT_EQ(sent(), "") << "callers already there are no arrivals";
    const std::string action = std::string(1, TEXT_SYSTEM) + "ANN waves.";
    struct Case {
        uint8_t from;
        uint8_t target;
        int slotNode;  // the node the slot names
        uint8_t slotRoom;
        std::string text;
        std::string out;
    } cases[] = {
        {2, 1, 2, 1, "hello there", "PRIVMSG #gb-public :<ANN> hello there\r\n"},
        {3, 2, 3, 2, "caf\x82", "PRIVMSG #gb-games :<BOB> caf\xC3\xA9\r\n"},
        {2, 1, 2, 1, action,
         "PRIVMSG #gb-public :\x01"
         "ACTION ANN waves.\x01\r\n"},
        {2, 1, 2, 1, std::string(1, TEXT_CONTROL) + "E", ""},  // an expulsion
        {2, 1, 2, 1,
         std::string(1, TEXT_REMOTE) + "SZed\x1f"
                                       "BETA\x1fhi",
         ""},  // another board's
        {2, 0x80 + 3, 2, 0x83, "psst, a whisper", ""},
        {4, 3, 4, 3, "in the private room", ""},
        {5, 4, 5, 4, "in an unlinked room", ""},
        {2, 1, 3, 1, "the slot holds another node's text by now", ""},
        {2, 1, 2, 2, "the slot holds another room's text by now", ""},
        {2 | SOURCE_SYSOP, 1, 2, 1, "the sysop's keyboard", ""},
        {LINK, 1, LINK, 1, "the link's own", ""},
    };
    for (const auto& c : cases) {
        slot(7, c.slotNode, c.slotRoom, c.text);
        event(EV_LINE_BASE + 7, c.from, c.target);
        EXPECT_EQ(sent(), c.out) << c.text;
    }
}

// A door's line written over by a later one of the same caller in the same room: the event's check
// tells it, and nothing goes out in its place; the later line's own event still does.
TEST_F(BoardTest, ASlotWrittenOverSinceItsEventIsNotRelayedInItsPlace) {
    startWithCallers();
    slot(7, 2, 1, "the announced line");
    const uint32_t announced = shared_files::lineCheck(slotAt(7));
    slot(7, 2, 1, "a later line");
    gblink::boardEvent(state, files, bridge, BoardEvent{EV_LINE_BASE + 7, 2, 1, announced});
    EXPECT_EQ(sent(), "");
    gblink::boardEvent(state, files, bridge,
                       BoardEvent{EV_LINE_BASE + 7, 2, 1, shared_files::lineCheck(slotAt(7))});
    EXPECT_EQ(sent(), "PRIVMSG #gb-public :<ANN> a later line\r\n");
}

TEST_F(BoardTest, CharacterModeLinesGoOutAtEnter) {
    startWithCallers();
    auto type = [&](uint8_t from, uint8_t room, const std::string& keys) {
        for (unsigned char k : keys) event(k >= 0x80 ? highCharCode(k) : k, from, room);
    };
    const std::string enter(1, char(KEY_ENTER)), bs(1, char(KEY_BACKSPACE));
    struct Case {
        uint8_t from;
        uint8_t room;
        std::string keys;
        std::string out;
    } cases[] = {
        {2, 1, "Helo" + bs + bs + "llo caf\x82!" + enter, "PRIVMSG #gb-public :<ANN> Hello caf\xC3\xA9!\r\n"},
        {2, 1, bs + bs + "x" + bs + enter, ""},  // nothing left to say
        {2, 1, "/WHO" + enter, ""},              // a command
        {2, 1, "/" + bs + "ok" + enter, "PRIVMSG #gb-public :<ANN> ok\r\n"},
        {2 | SOURCE_SYSOP, 1, "sysop here" + enter, ""},
        {2, 0x80 + 3, "whispered keys" + enter, ""},
        {2, 2, "keys to a room ANN is not in" + enter, ""},
        {4, 3, "private" + enter, ""},
        {5, 4, "unlinked" + enter, ""},
        {3, 2, "a\x01\x1b[2Jb" + enter, "PRIVMSG #gb-games :<BOB> a[2Jb\r\n"},  // controls are no keys
    };
    for (const auto& c : cases) {
        type(c.from, c.room, c.keys);
        EXPECT_EQ(sent(), c.out) << c.keys;
    }
    // A line longer than a node's buffer goes in parts; a command line that long never goes.
    type(2, 1, std::string(gblink::TYPED_LINE_MAX, 'a') + "bc" + enter);
    EXPECT_EQ(sent(), "PRIVMSG #gb-public :<ANN> " + std::string(gblink::TYPED_LINE_MAX, 'a') +
                          "\r\nPRIVMSG #gb-public :<ANN> bc\r\n");
    type(2, 1, "/" + std::string(gblink::TYPED_LINE_MAX + 20, 'a') + enter);
    EXPECT_EQ(sent(), "");
}

TEST_F(BoardTest, PresenceFollowsTheNodeTable) {
    startWithCallers();
    node(6, "EVE", 1);  // arrives
    node(2, "ANN", 2);  // moves from PUBLIC to GAMES
    node(3, "BOB", 4);  // moves from GAMES to the unlinked room
    node(4, "CY", 1);   // comes out of the private room
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(),
              "NOTICE #gb-public :GBNET LEAVE ANN\r\n"
              "NOTICE #gb-games :GBNET ENTER ANN\r\n"
              "NOTICE #gb-games :GBNET LEAVE BOB\r\n"
              "NOTICE #gb-public :GBNET ENTER CY\r\n"
              "NOTICE #gb-public :GBNET ENTER EVE\r\n");
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(), "") << "nothing changed";

    // A dropped carrier and a time-out are told once: the records emptied after them are no leave.
    event(EV_DROPPED, 6, 1);
    event(EV_TIMEOUT, 2, 2);
    event(EV_DROPPED, 3, 4);  // in the unlinked room
    event(EV_DROPPED, 4, 2);  // not CY's room
    event(EV_DROPPED, 2, 2);  // told already
    event(EV_DROPPED, 7, 1);  // nobody the link knows
    node(6, "", 0);
    node(2, "", 0);
    node(4, "CYRIL", 1);  // a new name in the same room
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(),
              "NOTICE #gb-public :GBNET DROP EVE\r\n"
              "NOTICE #gb-games :GBNET TIMEOUT ANN\r\n"
              "NOTICE #gb-public :GBNET LEAVE CY\r\n"
              "NOTICE #gb-public :GBNET ENTER CYRIL\r\n");
    // A caller coming back on the node is an arrival again; leaving then is a leave.
    node(6, "EVE", 1);
    event(EV_ROSTER, 0, 0);
    node(6, "", 0);
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(), "NOTICE #gb-public :GBNET ENTER EVE\r\nNOTICE #gb-public :GBNET LEAVE EVE\r\n");
    // A caller whose door died, its record emptied by another door, dropped carrier.
    node(6, "EVE", 1);
    event(EV_ROSTER, 0, 0);
    clearedAsDied(6, 1);
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(), "NOTICE #gb-public :GBNET ENTER EVE\r\nNOTICE #gb-public :GBNET DROP EVE\r\n");
}

// A door killed outright, with no other door to clear its record: once nodeweaver says its
// connection is gone and nobody holds the node's mark, its caller dropped carrier, once. A door
// that still holds its node only lost its connection: nothing is told.
TEST_F(BoardTest, ADoorGoneWithoutAWordIsADroppedCarrier) {
    std::string error;
    ASSERT_TRUE(gblink::holdNodeMark(files, LINK, error)) << error;
    // The doors of ANN (2) and BOB (3) run: each holds its node's mark on an open of its own.
    const std::string table = dir + NODE_TABLE_FILE;
    int doors[2];
    for (int i = 0; i < 2; ++i) {
        doors[i] = dosOpen(table.c_str(), shared_files::SHARED_FILE_MODE);
        ASSERT_GE(doors[i], 0);
        ASSERT_EQ(dosHoldMark(doors[i], NODE_LIVENESS_BASE + 2 + i), 0);
    }
    node(2, "ANN", 1);
    node(3, "BOB", 1);
    gblink::boardStart(state, files, bridge);
    node(5, "DEE", 1);  // a door that has written its record and is killed before anyone read it
    EXPECT_TRUE(gblink::boardNodeGone(state, files, bridge, 5));
    EXPECT_EQ(sent(), "") << "never known here: nothing to tell";

    EXPECT_FALSE(gblink::boardNodeGone(state, files, bridge, 2)) << "ANN's door still holds its node";
    EXPECT_EQ(sent(), "");
    dosClose(doors[0]);  // ANN's door goes: its files closed, its record left as it was
    EXPECT_TRUE(gblink::boardNodeGone(state, files, bridge, 2));
    EXPECT_EQ(sent(), "NOTICE #gb-public :GBNET DROP ANN\r\n");
    // Told once: the record another door empties later, and further looks, tell nothing more.
    EXPECT_TRUE(gblink::boardNodeGone(state, files, bridge, 2));
    clearedAsDied(2, 1);
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(), "");
    dosClose(doors[1]);
}

TEST_F(BoardTest, UnreadableNodeTableTellsNothing) {
    startWithCallers();
    node(2, "", 0);
    SysCalls failing = realSysCalls();
    failing.read = [](int, void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    failing.pread = [](int, void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    setSysCalls(failing);
    event(EV_ROSTER, 0, 0);
    resetSysCalls();
    EXPECT_EQ(sent(), "") << "a table that cannot be read is not everyone gone";
    event(EV_ROSTER, 0, 0);
    EXPECT_EQ(sent(), "NOTICE #gb-public :GBNET LEAVE ANN\r\n");
}

// Told to each peer in the channel alone, not to the channel.
TEST_F(BoardTest, CallersPresentAtStartAreToldAsHereWhenTheChannelIsJoined) {
    startWithCallers();
    feed(
        ":ALPHA!a@h JOIN #gb-public\r\n:srv 353 ALPHA = #gb-public :ALPHA BETA eve\r\n"
        ":srv 366 ALPHA #gb-public :end\r\n");
    EXPECT_EQ(sent(), "NOTICE BETA :GBNET HERE #gb-public ANN\r\n");
}

TEST_F(BoardTest, OtherBoardsLinesArePostedIntoTheRoomsSlots) {
    node(2, "ANN", 1);
    gblink::boardStart(state, files, bridge);
    feed(
        ":BETA!b@h PRIVMSG #gb-public :<Zed> hi from beta\r\n"
        ":BETA!b@h PRIVMSG #gb-games :\x01"
        "ACTION Zed rolls the dice.\x01\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET ENTER Yan\r\n");
    std::vector<BoardEvent> events;
    for (const BoardLine& line : bridge.takeLines())
        for (const BoardEvent& e : gblink::postBoardLine(state, files, line)) events.push_back(e);
    // PUBLIC's last slot was 39: the ring goes on at 0; GAMES's was 5.
    // Each event carries the check of what its slot holds.
    using shared_files::lineCheck;
    ASSERT_EQ(events, (std::vector<BoardEvent>{{EV_LINE_BASE + 0, LINK, 1, lineCheck(slotAt(0))},
                                               {EV_LINE_BASE + 6, LINK, 2, lineCheck(slotAt(6))},
                                               {EV_LINE_BASE + 1, LINK, 1, lineCheck(slotAt(1))}}));
    EXPECT_EQ(roomAt(1).lastSlot, 1);
    EXPECT_EQ(roomAt(2).lastSlot, 6);
    EXPECT_EQ(int(roomAt(1).occupants), 2) << "the rest of the record stays";
    struct Expected {
        int slot;
        uint8_t room;
        RemoteKind kind;
        const char* name;
        const char* board;
        const char* text;
    } expected[] = {{0, 1, RemoteKind::Said, "Zed", "BETA", "hi from beta"},
                    {6, 2, RemoteKind::Acted, "", "BETA", "Zed rolls the dice."},
                    {1, 1, RemoteKind::Entered, "Yan", "BETA", ""}};
    for (const auto& e : expected) {
        LineRecord line = slotAt(e.slot);
        EXPECT_EQ(line.node, LINK);
        EXPECT_EQ(line.room, e.room);
        RemoteText remote;
        ASSERT_TRUE(decodeRemoteText(line.text, sizeof line.text, remote)) << e.slot;
        EXPECT_EQ(remote.kind, e.kind);
        EXPECT_STREQ(remote.name, e.name);
        EXPECT_STREQ(remote.board, e.board);
        EXPECT_STREQ(remote.text, e.text);
    }

    // A long text takes more slots; a room nobody is in, or that the board has not, takes none.
    const std::string longText(120, 'x');
    auto posted = gblink::postBoardLine(state, files, {L::Said, "PUBLIC", "Zed@BETA", longText});
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_EQ(roomAt(1).lastSlot, 3);
    EXPECT_TRUE(gblink::postBoardLine(state, files, {L::Said, "ATTIC", "Zed@BETA", "x"}).empty());
    EXPECT_TRUE(gblink::postBoardLine(state, files, {L::OutOfReach, "NOWHERE", "", ""}).empty());
    EXPECT_EQ(roomAt(5).lastSlot, 5);
}

TEST_F(BoardTest, PostingWaitsForADoorHoldingTheRoomRecord) {
    // A door (another open of the room file) holds PUBLIC's record, reads the slot the link will
    // take while it holds it, and lets go.
    const std::string path = dir + "GBNT!CNF.GBD";
    int door = dosOpen(path.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(door, 0);
    ASSERT_EQ(dosLock(door, 0, sizeof(RoomRecord)), 0);
    slot(0, 3, 1, "the door's older text");
    std::atomic<bool> released{false};
    std::string seenWhileHeld;
    std::thread holder([&] {
        usleep(100 * 1000);
        seenWhileHeld = slotAt(0).text;
        released = true;
        dosUnlock(door, 0, sizeof(RoomRecord));
    });
    auto events = gblink::postBoardLine(state, files, {L::Said, "PUBLIC", "Zed@BETA", "after you"});
    const bool afterRelease = released;
    holder.join();
    dosClose(door);
    EXPECT_TRUE(afterRelease);
    EXPECT_EQ(seenWhileHeld, "the door's older text");
    ASSERT_EQ(events,
              (std::vector<BoardEvent>{{EV_LINE_BASE + 0, LINK, 1, shared_files::lineCheck(slotAt(0))}}));
    RemoteText remote;
    ASSERT_TRUE(decodeRemoteText(slotAt(0).text, sizeof(LineRecord::text), remote));
    EXPECT_STREQ(remote.text, "after you");
}

TEST_F(BoardTest, RemoteListFileFollowsTheBridge) {
    feed(
        ":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n"
        ":BETA!b@h NOTICE #gb-games :GBNET ENTER Yan\r\n"
        ":GAMMA!g@h NOTICE #gb-public :GBNET HERE Al\r\n");
    ASSERT_TRUE(gblink::writeRemoteList(dir, gblink::remoteListOf(config, bridge, true)));
    auto read = [&] {
        std::ifstream in(dir + REMOTE_LIST_FILE, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        RemoteList list;
        EXPECT_TRUE(parseRemoteList(text.str(), list)) << text.str();
        return list;
    };
    RemoteList list = read();
    EXPECT_TRUE(list.up);
    EXPECT_EQ(list.entries,
              (std::vector<RemoteEntry>{
                  {"PUBLIC", "Al", "GAMMA"}, {"PUBLIC", "Zed", "BETA"}, {"GAMES", "Yan", "BETA"}}));
    bridge.lostServer();
    ASSERT_TRUE(gblink::writeRemoteList(dir, gblink::remoteListOf(config, bridge, false)));
    list = read();
    EXPECT_FALSE(list.up);
    EXPECT_TRUE(list.entries.empty());
    EXPECT_FALSE(access((dir + REMOTE_LIST_FILE + ".new").c_str(), F_OK) == 0) << "no new file left";
    gblink::removeRemoteList(dir);
    EXPECT_FALSE(access((dir + REMOTE_LIST_FILE).c_str(), F_OK) == 0);
}

namespace whispers {

// A caller's whisper for another board comes to the link's node alone, in as many parts as it
// takes; only a caller's own, whole, goes on to the peer's nick (and nowhere else).
TEST_F(BoardTest, ACallersWhisperToTheLinkGoesToThePeerWhole) {
    startWithCallers();
    feed(":BETA!b@h JOIN #gb-public\r\n");
    sent();
    const std::string text(100, 'w');
    const auto parts = encodeRemoteText(RemoteKind::Whispered, "ZED", "BETA", "psst " + text);
    ASSERT_EQ(parts.size(), 2u);
    slot(10, 2, 1, parts[0]);
    event(uint8_t(EV_LINE_BASE + 10), 2, uint8_t(WHISPER_BASE + LINK));
    EXPECT_EQ(sent(), "");  // the first part waits for the rest
    slot(11, 2, 1, parts[1]);
    event(uint8_t(EV_LINE_BASE + 11), 2, uint8_t(WHISPER_BASE + LINK));
    EXPECT_EQ(sent(), "PRIVMSG BETA :GBNET WHISPER 1 ZED <ANN> psst " + text + "\r\n");
    // A whisper to another node, or one the link's own node posted, is none of the link's.
    slot(12, 2, 1, parts[1]);
    event(uint8_t(EV_LINE_BASE + 12), 2, uint8_t(WHISPER_BASE + 3));
    event(uint8_t(EV_LINE_BASE + 12), LINK, uint8_t(WHISPER_BASE + LINK));
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(bridge.takeLines().empty());
}

// Whom a whisper from another board is for: a caller in a linked room, by his whole name or its
// beginning; his refusal is known. What the link posts for him goes to his node alone.
TEST_F(BoardTest, AWhisperFromAnotherBoardFindsItsCallerAndGoesToHisNodeAlone) {
    startWithCallers();
    const std::vector<std::string> linked = {"PUBLIC", "GAMES"};
    EXPECT_EQ(gblink::findCaller(state, files, "an", linked).node, 2);
    EXPECT_EQ(gblink::findCaller(state, files, "BOB", linked).node, 3);
    EXPECT_EQ(gblink::findCaller(state, files, "CY", linked).node, 0);   // in a private room
    EXPECT_EQ(gblink::findCaller(state, files, "DEE", linked).node, 0);  // in an unlinked room
    EXPECT_EQ(gblink::findCaller(state, files, "", linked).node, 0);
    EXPECT_FALSE(gblink::findCaller(state, files, "BOB", linked).refuses);
    NodeRecord bob{};
    std::snprintf(bob.name, sizeof bob.name, "BOB");
    bob.node = 3;
    bob.room = 2;
    bob.flags = NODE_NO_WHISPERS;
    writeRecord(files.nodeTable, 2 * sizeof bob, bob);
    EXPECT_TRUE(gblink::findCaller(state, files, "BOB", linked).refuses);
    const auto events = gblink::postBoardLine(state, files, {L::Whispered, "", "eve@IRC", "hello bob", 3});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, WHISPER_BASE + 3);
    EXPECT_EQ(events[0].fromNode, LINK);
    RemoteText shown;
    const LineRecord line = slotAt(events[0].code - EV_LINE_BASE);
    ASSERT_TRUE(decodeRemoteText(line.text, sizeof line.text, shown));
    EXPECT_EQ(shown.kind, RemoteKind::Whispered);
    EXPECT_STREQ(shown.name, "eve");
    EXPECT_STREQ(shown.board, "IRC");
    EXPECT_STREQ(shown.text, "hello bob");
}

}  // namespace whispers

}  // namespace
