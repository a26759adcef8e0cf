// The shared files as the doors leave them: first start, a late reader of the shared ring, and a
// room file with no room number left.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

TEST_F(ChatTest, FirstStartCreatesTheFilesAndPublic) {
    start(1, "ANN LEE", 3, {"U0"});
    for (const char* name : {"GBNT!USR.GBD", "GBNT!CNF.GBD", "GBNT!LIN.GBD", "GBNT!ALS.GBD"}) {
        EXPECT_TRUE(gbe2e::fileExists(dir.file(name))) << name;
    }
    EXPECT_EQ(rooms(), (std::vector<gbe2e::RoomRec>{{"PUBLIC", 1, 1, 0, 0}}));
    EXPECT_EQ(nodeRecord(1), (gbe2e::NodeRec{"ANN LEE", gbe2e::initials('A', 'L'), 1, 1, 0}));
    ASSERT_TRUE(leave(1));
    EXPECT_EQ(rooms(), (std::vector<gbe2e::RoomRec>{{"PUBLIC", 1, 0, 0, 0}}));
    EXPECT_FALSE(nodeRecord(1).has_value());
}

TEST_F(ChatTest, LateReaderNeverShowsAnotherRoomsText) {
    // Both rooms are at slot 5 of the shared ring, so their next posts take the same slot.
    gbe2e::writeRooms(dir.file("GBNT!CNF.GBD"), {{"PUBLIC", 1, 0, 5, 0}, {"/PRIVATE", 2, 0, 5, 0}});
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "L"});
    start(2, "BOB", 3, {"U0", "L"});
    start(3, "CAROL", 3, {"U0", "L", "C/PRIVATE"});
    // Bob types a line and so holds back all traffic meanwhile.
    term(2).type("typing");
    ASSERT_TRUE(term(2).waitForText("typing"));
    term(1).typeLine("for the public room");
    ASSERT_TRUE(
        gbe2e::waitUntil([&] { return ring().size() > 6 && ring()[6].text == "for the public room"; }));
    term(3).typeLine("private words");
    ASSERT_TRUE(gbe2e::waitUntil([&] { return ring()[6].text == "private words"; }));
    term(2).type(Enter);
    ASSERT_TRUE(term(1).waitForText("BOB> typing\n"));
    // Bob has handled Ann's event (it came before his own Enter's echo from Ann's side).
    ASSERT_TRUE(sync(1, 2));
    EXPECT_EQ(term(2).printed().find("private words"), std::string::npos) << term(2).printed();
}

// Writes one caller into the node table for each occupant of the rooms, node numbers from
// `first` on, and gives their node numbers (their doors are to be held running).
std::vector<int> callersIn(const std::string& nodeTable, const std::vector<gbe2e::RoomRec>& rooms,
                           int first) {
    std::vector<gbe2e::NodeRec> table(size_t(first - 1));
    std::vector<int> nodes;
    for (const auto& r : rooms) {
        for (int i = 0; i < r.occupants; ++i) {
            const int n = int(table.size()) + 1;
            table.push_back({"CALLER " + std::to_string(n), gbe2e::initials('C', ' '), n, r.number, 0});
            nodes.push_back(n);
        }
    }
    gbe2e::writeNodeTable(nodeTable, table);
    return nodes;
}

TEST_F(ChatTest, NoRoomNumberLeft) {
    std::vector<gbe2e::RoomRec> full;
    full.push_back({"PUBLIC", 1, 0, 0, 0});
    for (int i = 2; i <= 127; ++i) full.push_back({"R" + std::to_string(i), i, 1, 0, 0});
    gbe2e::writeRooms(dir.file("GBNT!CNF.GBD"), full);
    // Each of those rooms holds a caller whose door runs (nodes 3-128).
    const auto callers = callersIn(dir.file("GBNT!USR.GBD"), full, 3);
    gbe2e::RunningNodes running(dir.file("GBNT!USR.GBD"), callers);
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    // A start in a room that cannot be made lands in PUBLIC.
    start(2, "BOB", 3, {"U0", "CNEWROOM"});
    EXPECT_NE(term(2).printed().find("There is no room left for NEWROOM, please try again later.\n"),
              std::string::npos);
    EXPECT_EQ(nodeRecord(2)->room, 1);
    EXPECT_EQ(rooms().at(0).occupants, 2);
    // A move to a new room is refused and the caller stays where he was, still counted.
    term(1).typeLine("/JOIN R9");
    ASSERT_TRUE(term(1).waitForText("*** Entering R9 room."));
    term(1).typeLine("/JOIN ANOTHER");
    ASSERT_TRUE(term(1).waitForText("No room is free for ANOTHER, you stay in R9."));
    EXPECT_EQ(nodeRecord(1)->room, 9);
    EXPECT_EQ(rooms().at(8).occupants, 2);
    EXPECT_EQ(rooms().size(), 127u);
    EXPECT_FALSE(room("ANOTHER").has_value());
    // Chat goes on in the room the caller stayed in.
    term(1).typeLine("/JOIN PUBLIC");
    ASSERT_TRUE(term(1).waitForText("*** BOB is here."));
}

TEST_F(ChatTest, DoorInNoRoomLeavesEveryCountAlone) {
    // Every room number is taken and none is PUBLIC: neither the start room nor the fallback can be
    // joined, so the door must not count itself out of room 1 when it ends.
    std::vector<gbe2e::RoomRec> full;
    for (int i = 1; i <= 127; ++i) full.push_back({"R" + std::to_string(i), i, 1, 0, 0});
    gbe2e::writeRooms(dir.file("GBNT!CNF.GBD"), full);
    const auto callers = callersIn(dir.file("GBNT!USR.GBD"), full, 2);
    gbe2e::RunningNodes running(dir.file("GBNT!USR.GBD"), callers);
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "CNEWROOM"});
    EXPECT_NE(term(1).printed().find("There is no room left for NEWROOM, please try again later.\n"),
              std::string::npos);
    EXPECT_EQ(rooms(), full);
    ASSERT_TRUE(leave(1));
    EXPECT_EQ(rooms(), full);
}

}  // namespace
}  // namespace chat
