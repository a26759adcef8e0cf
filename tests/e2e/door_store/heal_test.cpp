// A node whose door died, a second door on a running node, and shared files cut short while doors
// run: the node table and the room counts heal.
#include <signal.h>
#include <unistd.h>

#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(ChatTest, KilledDoorIsFoundGoneAtTheNextScan) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    ASSERT_TRUE(shown(1, "*** CAROL has entered the room."));
    ASSERT_TRUE(term(3).waitForText("*** BOB is here."));
    EXPECT_EQ(room("PUBLIC")->occupants, 3);

    // A kill the service cannot tell of: it is down at the time.
    ASSERT_TRUE(weaver->stop());
    for (int n : {1, 3}) ASSERT_TRUE(term(n).waitForText("*** Link lost"));
    callers.at(2).door->signal(SIGKILL);
    ASSERT_EQ(callers.at(2).door->waitForExit(), 128 + SIGKILL);
    // Nothing has read the table since: the dead caller still counts.
    EXPECT_TRUE(nodeRecord(2).has_value());
    EXPECT_FALSE(gbe2e::nodeRunning(dir.file("GBNT!USR.GBD"), 2));
    // Lists leave him out all the same.
    term(1).typeLine("/LIST");
    ASSERT_TRUE(term(1).waitForText(" 1 AL ANN LEE"));
    ASSERT_TRUE(term(1).waitForText(" 3 C  CAROL                          PUBLIC\n" + std::string(73, '-')));
    EXPECT_EQ(term(1).printed().find(" 2 B  BOB"), std::string::npos);

    // Once the link is back both doors read the table again.
    ASSERT_TRUE(weaver->start());
    ASSERT_TRUE(shown(1, "*** BOB dropped carrier."));
    ASSERT_TRUE(shown(3, "*** BOB dropped carrier."));
    ASSERT_TRUE(gbe2e::waitUntil([&] { return !nodeRecord(2).has_value(); }));
    ASSERT_TRUE(gbe2e::waitUntil([&] { return room("PUBLIC")->occupants == 2; }));
    // The door that emptied the record and the one that found it emptied tell the same, once.
    ASSERT_TRUE(sync(3, 1));
    ASSERT_TRUE(sync(1, 3));
    for (int n : {1, 3}) {
        EXPECT_EQ(occurrences(term(n).printed(), "*** BOB dropped carrier."), 1u) << n;
        EXPECT_EQ(occurrences(term(n).printed(), "*** BOB has left Gabblenet!."), 0u) << n;
    }
    const auto bob = gbe2e::readNodeTable(dir.file("GBNT!USR.GBD")).at(1);
    EXPECT_EQ(bob.name, "");
    EXPECT_EQ(bob.node, 2);

    // The node is free for a new door.
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    EXPECT_EQ(room("PUBLIC")->occupants, 3);
    for (int n : {1, 2, 3}) ASSERT_TRUE(leave(n));
    EXPECT_EQ(room("PUBLIC")->occupants, 0);
}

TEST_F(ChatTest, NewDoorOnTheNodeOfADeadOneTellsTheOthersAtOnce) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0", "CGAMES"});
    callers.at(2).door->signal(SIGKILL);
    ASSERT_EQ(callers.at(2).door->waitForExit(), 128 + SIGKILL);
    // The kill leaves Bob counted in GAMES, unless Ann's door, scanning for his arrival only after
    // the kill, has already found him dead and counted again.
    const auto games = room("GAMES");
    ASSERT_TRUE(games.has_value());
    EXPECT_LE(games->occupants, 1);

    // A first-time caller on node 2 is still answering the interview: Bob is gone already.
    useron[2] = gbe2e::UseronEntry{};
    useron[2].name = "Dave Jones";
    gbe2e::writeUseron(dir.file("USERON.BBS"), useron);
    Door dave(dir);
    dave.startRemote({"N2", "P1", "A1", "T60", "F0", "U0"});
    ASSERT_TRUE(dave.caller().waitForText("(R/A) [A] :"));
    EXPECT_FALSE(nodeRecord(2).has_value());
    EXPECT_EQ(room("GAMES")->occupants, 0);
    term(1).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(1).waitForText("*** Entering GAMES room."));
    EXPECT_EQ(term(1).printed().find("BOB is here"), std::string::npos);
    dave.caller().type("R");
    ASSERT_TRUE(dave.caller().waitForText("(M/F)?"));
    dave.caller().type("M");
    ASSERT_TRUE(dave.caller().waitForText(" minutes."));
    ASSERT_TRUE(gbe2e::waitUntil([&] { return nodeRecord(2).has_value(); }));
    EXPECT_EQ(term(1).printed().find("known as"), std::string::npos);
}

TEST_F(ChatTest, CountsLeftByDeadDoorsNeverUseUpTheRoomNumbers) {
    // 127 rooms, each still counting a caller whose door died long ago.
    std::vector<gbe2e::RoomRec> leaked;
    for (int i = 1; i <= 127; ++i) leaked.push_back({"R" + std::to_string(i), i, 1, 0, 0});
    gbe2e::writeRooms(dir.file("GBNT!CNF.GBD"), leaked);
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "CNEWROOM"});
    EXPECT_EQ(term(1).printed().find("There is no room left"), std::string::npos);
    const auto made = room("NEWROOM");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->number, 1);
    EXPECT_EQ(made->occupants, 1);
    EXPECT_EQ(nodeRecord(1)->room, 1);
    for (const auto& r : rooms()) {
        if (r.name != "NEWROOM") {
            EXPECT_EQ(r.occupants, 0) << r.name;
        }
    }
}

TEST_F(ChatTest, SecondDoorOnARunningNodeIsRefused) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    const std::string mirror = dir.file("GBNT!LCL.1");
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return gbe2e::readFile(mirror).find("--- User Name : ANN LEE") != std::string::npos; }));
    const auto before = nodeRecord(1);
    ASSERT_TRUE(before.has_value());

    Door second(dir);
    second.startRemote({"N1", "P1", "A1", "T60", "F0", "U0"});
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(second.stderrText().find("*** Node 1 is already in use by a running Gabblenet! door.\n"),
              std::string::npos)
        << second.stderrText();
    EXPECT_EQ(second.caller().printed().find("Welcome"), std::string::npos);

    // The running door goes on as it was: its record, its count, its local-screen file, its chat.
    EXPECT_EQ(nodeRecord(1), before);
    EXPECT_EQ(room("PUBLIC")->occupants, 2);
    EXPECT_NE(gbe2e::readFile(mirror).find("--- User Name : ANN LEE"), std::string::npos);
    EXPECT_EQ(gbe2e::readFile(mirror).find("already in use"), std::string::npos);
    EXPECT_TRUE(gbe2e::nodeRunning(dir.file("GBNT!USR.GBD"), 1));
    term(1).typeLine("still here");
    ASSERT_TRUE(term(2).waitForText("ANN LEE> still here"));
    ASSERT_TRUE(leave(1));
    EXPECT_FALSE(nodeRecord(1).has_value());
}

TEST_F(ChatTest, FilesCutShortAreWrittenBackByTheRunningDoors) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0", "CGAMES"});
    const auto ann = nodeRecord(1), bob = nodeRecord(2);
    const auto games = room("GAMES");
    ASSERT_TRUE(ann && bob && games);
    ASSERT_EQ(truncate(dir.file("GBNT!USR.GBD").c_str(), 0), 0);
    ASSERT_EQ(truncate(dir.file("GBNT!CNF.GBD").c_str(), 0), 0);

    start(3, "CAROL", 3, {"U0"});
    // The new caller learns of the caller in her room, and the counts heal.
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        const std::string& shown = term(3).printed();
        return shown.find("*** ANN LEE is here.") != std::string::npos ||
               shown.find("*** ANN LEE has entered the room.") != std::string::npos;
    })) << term(3).describe();
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        return nodeRecord(1) == ann && nodeRecord(2) == bob && room("PUBLIC") &&
               room("PUBLIC")->occupants == 2 && room("GAMES") && room("GAMES")->occupants == 1;
    })) << ::testing::PrintToString(rooms());
    EXPECT_EQ(room("GAMES")->number, games->number);
    EXPECT_EQ(room("GAMES")->owner, games->owner);
    term(3).typeLine("/LIST");
    ASSERT_TRUE(term(3).waitForText(" 1 AL ANN LEE"));
    term(3).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(3).waitForText("*** BOB is here."));
    EXPECT_EQ(room("GAMES")->occupants, 2);
    EXPECT_EQ(room("PUBLIC")->occupants, 1);
}

}  // namespace
}  // namespace chat
