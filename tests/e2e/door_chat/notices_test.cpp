// What the other callers are told: arrivals, moves, departures, renames, carrier, time, sysop.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

TEST_F(ChatTest, ArrivalsMovesAndDepartures) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(term(1).waitForText("*** BOB has entered the room."));
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE is here."));
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(term(3).waitForText("*** ANN LEE is here.\n*** BOB is here."));
    ASSERT_TRUE(term(1).waitForText("*** CAROL has entered the room."));

    term(2).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(2).waitForText("*** Entering GAMES room."));
    for (int n : {1, 3}) {
        ASSERT_TRUE(term(n).waitForText("*** BOB has left the room.\n*** and entered the GAMES room.")) << n;
    }
    const size_t games = mark(2);
    const size_t secret = mark(1);
    term(3).typeLine("/JOIN /SECRET");
    ASSERT_TRUE(term(1).waitForText("*** CAROL has left the room.\n"));
    ASSERT_TRUE(sync(3, 1));
    EXPECT_EQ(since(1, 0).find("SECRET"), std::string::npos) << "the private room was named";
    EXPECT_EQ(since(1, secret).find("and entered"), std::string::npos) << since(1, secret);

    term(3).typeLine("/BYE");
    EXPECT_EQ(callers.at(3).door->waitForExit(), 15);
    ASSERT_TRUE(term(1).waitForText("*** CAROL has left Gabblenet!."));
    ASSERT_TRUE(term(2).waitForText("*** CAROL has left Gabblenet!."));  // told in every room
    EXPECT_EQ(since(2, games).find("CAROL has left the room"), std::string::npos);
    EXPECT_FALSE(nodeRecord(3).has_value());
    ASSERT_TRUE(room("/SECRET").has_value());
    EXPECT_EQ(room("/SECRET")->occupants, 0);
}

TEST_F(ChatTest, CallerWhoseMoveWasNotHeardOfIsHereOnArrival) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "L"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(term(1).waitForText("*** BOB has entered the room."));
    // Ann types her command in line mode, so she fetches nothing meanwhile: Bob's move to GAMES
    // is still waiting in the service when she gets there.
    term(1).type("/JOIN GA");
    ASSERT_TRUE(term(1).waitForText("/JOIN GA"));
    term(2).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(2).waitForText("*** Entering GAMES room."));
    ASSERT_TRUE(gbe2e::waitUntil([&] { return nodeRecord(2) && nodeRecord(2)->room == 2; }));
    term(1).type("MES" + Enter);
    ASSERT_TRUE(term(1).waitForText("*** Entering GAMES room.\n*** BOB is here.\n"));
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE has entered the room."));
}

TEST_F(ChatTest, RenamesAreToldInTheSameRoomOnly) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0", "CGAMES"});
    start(3, "CAROL", 3, {"U0"});
    // A caller on node 9, written straight into the node table (his door runs); the room changes
    // of node 3 make everybody read the table again.
    gbe2e::RunningNodes ghostRuns(dir.file("GBNT!USR.GBD"), {9});
    auto table = gbe2e::readNodeTable(dir.file("GBNT!USR.GBD"));
    table.resize(9);
    table[8] = gbe2e::NodeRec{"GHOST", gbe2e::initials('G', ' '), 9, 1, 0};
    gbe2e::writeNodeTable(dir.file("GBNT!USR.GBD"), table);
    term(3).typeLine("/JOIN PUBLIC");
    ASSERT_TRUE(term(1).waitForText("*** GHOST has entered the room."));
    ASSERT_TRUE(term(3).waitForText("*** GHOST is here."));

    table[8].name = "SPOOK";
    gbe2e::writeNodeTable(dir.file("GBNT!USR.GBD"), table);
    const size_t games = mark(2);
    term(3).typeLine("/JOIN PUBLIC");
    ASSERT_TRUE(term(1).waitForText("GHOST is now known as SPOOK."));
    ASSERT_TRUE(sync(3, 2));
    EXPECT_EQ(since(2, games).find("known as"), std::string::npos);
    // Node 2 learned the new name all the same.
    term(2).typeLine("/LIST");
    ASSERT_TRUE(term(2).waitForText(" 9 G  SPOOK"));
}

TEST_F(ChatTest, DroppedCarrierAndOutOfTime) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    // Ann names only callers she has heard of: let Bob's arrival reach her first.
    ASSERT_TRUE(term(1).waitForText("*** BOB has entered the room."));
    term(2).hangUp();
    ASSERT_TRUE(term(1).waitForText("*** BOB dropped carrier."));
    ASSERT_TRUE(term(1).waitForText("*** BOB has left Gabblenet!."));
    EXPECT_EQ(callers.at(2).door->waitForExit(), 15);

    // One minute: less than a whole minute is left after the first second.
    start(3, "CAROL", 3, {"U0", "T1"}, false);
    ASSERT_TRUE(term(3).waitForText("*** Sorry, you have exceeded your time limit in this door."));
    ASSERT_TRUE(term(1).waitForText("*** CAROL has ran out of time."));
    EXPECT_EQ(callers.at(3).door->waitForExit(), 15);
    EXPECT_EQ(rooms().at(0).occupants, 1);
}

TEST_F(ChatTest, SysopJoinAndLeaveMessages) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"}, true, [](Door& d) { d.config.sysopConsole = true; });
    start(2, "BOB", 3, {"U0"});
    start(3, "CAROL", 3, {"U0", "CGAMES"});
    const size_t games = mark(3);
    callers.at(1).door->sysop().type(gbe2e::key::F5);
    ASSERT_TRUE(term(2).waitForText("*** the SysOp has joined this room."));
    callers.at(1).door->sysop().type(gbe2e::key::F6);
    ASSERT_TRUE(term(2).waitForText("*** the SysOp has left this room."));
    EXPECT_EQ(term(1).printed().find("SysOp has"), std::string::npos);  // nothing shown at home
    ASSERT_TRUE(sync(1, 3));
    EXPECT_EQ(since(3, games).find("SysOp"), std::string::npos);
}

}  // namespace
}  // namespace chat
