// What a caller is shown about the others: posted lines, whispers, texts of other boards, the
// notices between nodes and the node-table scan's changes.
#include "door/shown/notices.h"

#include <algorithm>

#include "common/shared_files/line_slots.h"
#include "platform/dosfile.h"
#include "tests/support/store_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

TEST_F(LineRing, PostedLineShowsWithTheSendersPrefix) {
    ChatEvent event = postAs(2, 1, 1, "hello there");
    takeScreen();
    showPostedLine(event);
    EXPECT_EQ(takeScreen(), "MARY JONES> hello there\r\n");
    EXPECT_EQ(lineLength(), 0);
}

TEST_F(LineRing, LateReaderShowsNothingOfAnotherRoomsText) {
    // Room 1 and the private room 2 reach the same slot; room 2 writes it after room 1's post was
    // announced but before this node read it.
    writeRecords("GBNT!CNF.GBD",
                 std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 2, 0, 6), makeRoom("/SECRET", 2, 1, 0, 6)});
    ChatEvent mine = postAs(2, 1, 1, "for the public room");
    ChatEvent theirs = postAs(3, 2, 2, "private words");
    ASSERT_EQ(mine.code, theirs.code);
    takeScreen();
    toggles().setDebug(1);
    showPostedLine(mine);
    const std::string shown = takeScreen();
    EXPECT_EQ(shown.find("private words"), std::string::npos) << shown;
    EXPECT_NE(shown.find("overwritten"), std::string::npos) << shown;  // debug note, local only

    // The same room's sender but another room in the slot (a whisper then a room post), and a
    // post of another node of this room: both refused.
    ChatEvent whisper = postAs(3, 2, WHISPER_BASE + 4, "psst");
    ChatEvent fromMary = postAs(2, 1, 1, "mary again");
    ASSERT_EQ(whisper.code, EV_LINE_BASE + 8);
    ASSERT_EQ(fromMary.code, EV_LINE_BASE + 8);
    toggles().setDebug(0);
    showPostedLine(whisper);
    ChatEvent wrongRoom = fromMary;
    wrongRoom.target = 2;
    showPostedLine(wrongRoom);
    EXPECT_EQ(takeScreen(), "");
}

// The same sender in the same room wrote over the slot before this node read it: the event's
// check tells, the later line is not shown in its place, and what was missed is told once, before
// the next line shown.
TEST_F(LineRing, ASlotWrittenOverByTheSameSenderIsToldAsMissed) {
    auto withCheck = [&](ChatEvent event) {
        event.check = shared_files::lineCheck(lines()[event.code - EV_LINE_BASE]);
        return event;
    };
    const ChatEvent first = withCheck(postAs(2, 1, 1, "first"));
    const ChatEvent second = withCheck(postAs(2, 1, 1, "second"));
    std::vector<ChatEvent> later;
    for (int i = 0; i < LINE_SLOTS - 1; ++i) later.push_back(withCheck(postAs(2, 1, 1, "later")));
    ASSERT_EQ(later.back().code, first.code);
    takeScreen();
    showPostedLine(first);
    EXPECT_EQ(takeScreen(), "");
    showPostedLine(second);
    EXPECT_EQ(takeScreen(), "*** 1 lines were missed.\r\nMARY JONES> second\r\n");
    showPostedLine(later.back());
    EXPECT_EQ(takeScreen(), "MARY JONES> later\r\n");
    // Without a check (a sender that sets none) the slot is read on sender and room, as before.
    ChatEvent old = first;
    old.check = 0;
    showPostedLine(old);
    EXPECT_EQ(takeScreen(), "MARY JONES> later\r\n");
}

TEST_F(LineRing, WhisperShowsItsHeadingAsTextOfThisRoom) {
    ChatEvent whisper = postAs(3, 2, WHISPER_BASE + 4, "psst");
    EXPECT_EQ(lines()[whisper.code - EV_LINE_BASE].room, 2);  // written with the sender's room
    takeScreen();
    showPostedLine(whisper);
    EXPECT_EQ(takeScreen(), "*** BOB whispers: \r\nBOB> psst\r\n");
}

TEST_F(LineRing, SystemTextHasNoSenderPrefix) {
    const char text[] = {TEXT_SYSTEM, 'M', 'A', 'R', 'Y', ' ', 'h', 'u', 'g', 's', 0};
    ChatEvent event = postAs(2, 1, 1, text);
    takeScreen();
    showPostedLine(event);
    EXPECT_EQ(takeScreen(), "MARY hugs\r\n");
}

// What the link posts for another board: said lines from "NAME@BOARD" in each prompt mode, the
// rest in the door's own texts, and nothing in a remote field can act as a code.
TEST_F(LineRing, RemoteTextsShowAsTheDoorsOwn) {
    constexpr int LINK = 49;
    auto show = [&](RemoteKind kind, const char* name, const char* board, const char* text) {
        std::string shown;
        for (const std::string& slot : encodeRemoteText(kind, name, board, text)) {
            ChatEvent event = postAs(LINK, 1, 1, slot.c_str());
            takeScreen();
            showPostedLine(event);
            shown += takeScreen();
        }
        return shown;
    };
    struct Said {
        int promptMode;
        const char* shown;
    } modes[] = {
        {0, "hi all\r\n"},
        {1, "AL> hi all\r\n"},
        {2, "--- ANN LEE@ALPHA\r\nhi all\r\n"},
        {3, "ANN LEE@ALPHA> hi all\r\n"},
    };
    for (const Said& c : modes) {
        toggles().setPromptMode(uint8_t(c.promptMode));
        EXPECT_EQ(show(RemoteKind::Said, "ANN LEE", "ALPHA", "hi all"), c.shown) << c.promptMode;
    }
    toggles().setPromptMode(3);
    struct Other {
        RemoteKind kind;
        const char *name, *board, *text, *shown;
    } others[] = {
        {RemoteKind::Acted, "", "ALPHA", "ANN waves", "[ALPHA] ANN waves\r\n"},
        {RemoteKind::Entered, "ANN", "ALPHA", "", "*** ANN@ALPHA has entered the room.\r\n"},
        {RemoteKind::Left, "ANN", "ALPHA", "", "*** ANN@ALPHA has left the room.\r\n"},
        {RemoteKind::Dropped, "ANN", "ALPHA", "", "*** ANN@ALPHA dropped carrier.\r\n"},
        {RemoteKind::TimedOut, "ANN", "ALPHA", "", "*** ANN@ALPHA has ran out of time.\r\n"},
        {RemoteKind::OutOfReach, "", "", "", "*** The other boards are out of reach.\r\n"},
        {RemoteKind::BackInReach, "", "", "", "*** The other boards can be reached again.\r\n"},
        // Codes, line marks and control bytes in any field show as plain marks.
        {RemoteKind::Said, "@1~X\x1b", "@2Y\r\n*", "x\x1b[2J~@3\x07", "?1?X?@?2Y??*> x?[2J~@3?\r\n"},
        {RemoteKind::Entered, "@F~", "B", "", "*** ?F?@B has entered the room.\r\n"},
        {RemoteKind::Acted, "", "@C~", "/QUIT", "[?C?] /QUIT\r\n"},
    };
    for (const Other& c : others) EXPECT_EQ(show(c.kind, c.name, c.board, c.text), c.shown) << c.shown;
    // A text longer than a slot arrives in parts cut at blanks, each a line from the speaker
    // that wraps on the screen as any other.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i) + " ";
    // The screen as the caller sees it: the wrap moves a word on with backspaces and blanks.
    std::string shown;
    for (char c : show(RemoteKind::Said, "ANN", "ALPHA", text.c_str())) {
        if (c == '\b')
            shown.pop_back();
        else if (c != ' ' || shown.empty() || shown.back() != '\n')
            shown += c;
    }
    std::string words;
    size_t lines = 0;
    for (size_t at = 0, end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
        std::string line = shown.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        ASSERT_EQ(line.rfind("ANN@ALPHA> ", 0), 0u) << shown;
        EXPECT_LE(line.size(), 78u) << line;
        words += line.substr(11) + " ";
    }
    EXPECT_EQ(words, text) << shown;
    EXPECT_EQ(lines, 4u) << shown;
}

TEST_F(LineRing, NoticesNameTheSender) {
    struct Case {
        uint8_t code, fromNode;
        const char* shown;
    };
    const Case cases[] = {
        {EV_DROPPED, 2, "*** MARY JONES dropped carrier.\r\n"},
        {EV_TIMEOUT, 3, "*** BOB has ran out of time.\r\n"},
        {EV_SYSOP_JOIN, 0, "*** the SysOp has joined this room.\r\n"},
        {EV_SYSOP_LEAVE, 0, "*** the SysOp has left this room.\r\n"},
        {EV_DROPPED, 200, ""},  // a sender outside the table
        {EV_DROPPED, 5, ""},    // a sender this node never heard of
        {EV_TIMEOUT, 5, ""},
    };
    for (const Case& c : cases) {
        handleNotice(ChatEvent{c.code, c.fromNode, 1, ORIGIN_RECEIVED});
        EXPECT_EQ(takeScreen(), c.shown);
    }
}

class Scan : public LineRing {
  protected:
    void SetUp() override {
        LineRing::SetUp();
        knownNodes() = KnownNodes{};
        std::snprintf(knownNodes().namesByNode[4], NODE_NAME_SIZE, "ME");
        knownNodes().initialsByNode[4] = 'M' << 8 | ' ';
    }
    // The node table as given; the doors of its callers run, but those of the nodes in dead.
    std::vector<int> dead;
    void table(const std::vector<NodeRecord>& records) {
        std::vector<NodeRecord> file(records.empty() ? 0 : records.back().node);
        for (const NodeRecord& r : records) file[r.node - 1] = r;
        writeRecords("GBNT!USR.GBD", file);
        if (marksHolder >= 0) dosClose(marksHolder);
        marksHolder = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
        ASSERT_GE(marksHolder, 0);
        for (const NodeRecord& r : records) {
            if (r.node != config().node && std::find(dead.begin(), dead.end(), r.node) == dead.end()) {
                ASSERT_EQ(dosHoldMark(marksHolder, NODE_LIVENESS_BASE + r.node), 0);
            }
        }
    }
};

TEST_F(Scan, ArrivalsDeparturesAndRenames) {
    const NodeRecord self = makeNode("ME", 4, 1);
    table({makeNode("ANN", 1, 1), makeNode("BOB", 3, 2), self});
    scanNodeTable(true);
    EXPECT_EQ(takeScreen(), "*** ANN is here.\r\n");
    EXPECT_EQ(knownNodes().roomsByNode[3], 2);

    // ANN leaves for the private room, BOB comes in, CAROL arrives, node 2's gap stays unread.
    table({makeNode("ANN", 1, 2), makeNode("BOB", 3, 1), self, makeNode("CAROL", 5, 1)});
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(),
              "*** ANN has left the room.\r\n"
              "*** BOB has entered the room.\r\n"
              "*** CAROL has entered the room.\r\n");

    // BOB goes to the public room's neighbour: named; CAROL renames in this room; ANN renames
    // elsewhere (silently).
    writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 2), makeRoom("/SECRET", 2, 1),
                                                         makeRoom("GAMES", 3, 1)});
    table({makeNode("ANNIE", 1, 2), makeNode("BOB", 3, 3), self, makeNode("CAZ", 5, 1)});
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(),
              "*** BOB has left the room.\r\n"
              "*** and entered the GAMES room.\r\n"
              "CAROL is now known as CAZ.\r\n");
    EXPECT_STREQ(knownNodes().namesByNode[1], "ANNIE");

    // Leaving the door is told in every room, once.
    table({makeNode("", 1, 2), makeNode("BOB", 3, 3), self, makeNode("CAZ", 5, 1)});
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "*** ANNIE has left Gabblenet!.\r\n");
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "");
    EXPECT_EQ(knownNodes().initialsByNode[1], 0);
}

TEST_F(Scan, CallerWhoseDoorIsGoneDropsCarrierOnce) {
    const NodeRecord self = makeNode("ME", 4, 1);
    table({makeNode("ANN", 1, 1), makeNode("BOB", 3, 2), self});
    scanNodeTable(true);
    takeScreen();
    // Both doors are killed; BOB's record is emptied by another node first. A dead caller this node
    // never heard of (node 5) is emptied without a word.
    dead = {1, 3, 5};
    table({makeNode("ANN", 1, 1), makeNode("", 3, 2), self, makeNode("EVE", 5, 1)});
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(),
              "*** ANN dropped carrier.\r\n"
              "*** BOB has left Gabblenet!.\r\n");
    const auto after = readRecords<NodeRecord>("GBNT!USR.GBD");
    EXPECT_STREQ(after[0].name, "");
    EXPECT_EQ(after[0].node, 1);
    EXPECT_EQ(after[0].flags & NODE_DOOR_DIED, NODE_DOOR_DIED);  // told so to the link
    EXPECT_STREQ(after[4].name, "");
    EXPECT_EQ(int(rooms()[0].occupants), 0);  // nobody runs in PUBLIC (this node has not joined)
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "");
    // A new door on node 1 is a new arrival.
    dead = {3, 5};
    table({makeNode("ANN", 1, 1), makeNode("", 3, 2), self});
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "*** ANN has entered the room.\r\n");
}

TEST_F(Scan, ArrivingNodeListsCallersWhoseMoveItHasNotHeardOf) {
    const NodeRecord self = makeNode("ME", 4, 1);
    table({makeNode("ANN", 1, 1), makeNode("BOB", 3, 2), self});
    scanNodeTable(true);
    takeScreen();
    // This node moves to room 2, where BOB is, and ANN has moved there from room 1 just before;
    // her move has not been heard of yet.
    roomRecord().number = 2;
    table({makeNode("ANN", 1, 2), makeNode("BOB", 3, 2), makeNode("ME", 4, 2)});
    toggles().setAutoLine(true);
    startupConfig().autoLineUsers = 2;
    scanNodeTable(true);
    EXPECT_EQ(takeScreen(),
              "*** ANN is here.\r\n*** BOB is here.\r\n*** Switching to Line-by-Line mode...\r\n");
    EXPECT_EQ(knownNodes().roomsByNode[1], 2);
    // Their notices come later and find nothing new.
    scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "");
}

TEST_F(Scan, SwitchesToLineModeAtExactlyAutoLineUsers) {
    const NodeRecord self = makeNode("ME", 4, 1);
    toggles().setAutoLine(true);
    startupConfig().autoLineUsers = 3;
    table({makeNode("A", 1, 1), makeNode("B", 2, 1), self});
    scanNodeTable(true);
    EXPECT_FALSE(toggles().lineMode());
    table({makeNode("A", 1, 1), makeNode("B", 2, 1), makeNode("C", 3, 1), self});
    takeScreen();
    scanNodeTable(false);
    EXPECT_TRUE(toggles().lineMode());
    EXPECT_NE(takeScreen().find("*** Switching to Line-by-Line mode...\r\n"), std::string::npos);

    // A fourth does not switch again (and the caller may have switched back by hand).
    toggles().setLineMode(false);
    table({makeNode("A", 1, 1), makeNode("B", 2, 1), makeNode("C", 3, 1), self, makeNode("D", 5, 1)});
    scanNodeTable(false);
    EXPECT_FALSE(toggles().lineMode());

    // Four found at once do not switch either, nor does a scan without MODE_AUTO_LINE.
    knownNodes() = KnownNodes{};
    scanNodeTable(true);
    EXPECT_FALSE(toggles().lineMode());
    toggles().setAutoLine(false);
    knownNodes() = KnownNodes{};
    table({makeNode("A", 1, 1), makeNode("B", 2, 1), makeNode("C", 3, 1), self});
    scanNodeTable(true);
    EXPECT_FALSE(toggles().lineMode());
}

}  // namespace

namespace {

// An expulsion binds only from the owner of the room this caller is in now; from anyone else it
// shows nothing and moves nobody.
TEST_F(LineRing, OnlyTheOwnerOfThisRoomExpels) {
    writeRecords("GBNT!CNF.GBD",
                 std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 2, 2), makeRoom("/SECRET", 2, 1, 3)});
    const char expel[] = {TEXT_CONTROL, 'E', 'X', 'P', 'E', 'L', 0};
    // BOB owns another room and whispers the expulsion all the same.
    ChatEvent fromBob = postAs(3, 2, WHISPER_BASE + 4, expel);
    takeScreen();
    EXPECT_EQ(showPostedLine(fromBob), PostedLine::Shown);
    EXPECT_EQ(takeScreen(), "");
    ChatEvent fromMary = postAs(2, 1, WHISPER_BASE + 4, expel);
    takeScreen();
    EXPECT_EQ(showPostedLine(fromMary), PostedLine::Expelled);
    EXPECT_EQ(
        takeScreen(),
        "*** MARY JONES whispers: \r\n*** You have been expelled from this room by the room owner.\r\n");
}

}  // namespace
