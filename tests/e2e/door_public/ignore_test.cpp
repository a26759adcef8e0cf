// /IGNORE NAME: an ignored caller's words, keys, actions and whispers never reach the one who
#include <unistd.h>
// ignores him, in either mode, and the list outlives the session.
#include "tests/e2e/door_profile/profile_e2e.h"
#include "tests/e2e/monitor/monitor_fixture.h"
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

class IgnoreTest : public ChatTest {
  protected:
    void SetUp() override {
        ChatTest::SetUp();
        gbe2e::writeFile(dir.file("GBNT!ACT.DAT"), profile::actionTable({{"HUGS", "%1 hugs everybody."}}));
    }
    // Node 1 moves to another room and back: node n has handled everything node 1 sent before.
    ::testing::AssertionResult roundTrip(int n) {
        const size_t from = mark(n);
        term(1).typeLine("/JOIN GAMES");
        if (!gbe2e::waitUntil(
                [&] { return since(n, from).find("ANN LEE has left the room") != std::string::npos; }))
            return ::testing::AssertionFailure() << "node " << n << " never heard node 1 leave";
        term(1).typeLine("/JOIN PUBLIC");
        if (!gbe2e::waitUntil(
                [&] { return since(n, from).find("ANN LEE has entered the room") != std::string::npos; }))
            return ::testing::AssertionFailure() << "node " << n << " never heard node 1 come back";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(IgnoreTest, IgnoredCallerIsUnseenInBothModesAndAfterANewSession) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(shown(2, "*** CAROL has entered the room."));
    ASSERT_TRUE(shown(1, "*** CAROL has entered the room."));

    term(2).typeLine("/IGNORE SYSOP");
    ASSERT_TRUE(term(2).waitForText("*** The SysOp cannot be ignored."));
    term(2).typeLine("/IGNORE ann");
    ASSERT_TRUE(term(2).waitForText("--- You are now ignoring ANN LEE."));

    // Character mode: keys, a line, an action, a whisper.
    size_t bob = mark(2);
    term(1).typeLine("keys unseen");
    term(1).typeLine("/HUGS");
    term(1).typeLine("/WHISPER 2 whisper unseen");
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    ASSERT_TRUE(term(3).waitForText("ANN LEE hugs everybody."));
    // Line mode on Ann's side.
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Activated."));
    term(1).typeLine("line unseen");
    ASSERT_TRUE(term(3).waitForText("line unseen"));
    ASSERT_TRUE(roundTrip(2));
    std::string seen = since(2, bob);
    EXPECT_EQ(seen.find("unseen"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("hugs everybody"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("whispers"), std::string::npos) << seen;
    EXPECT_NE(term(3).printed().find("keys unseen"), std::string::npos);

    // Line mode on Bob's side, Ann back in character mode.
    term(2).typeLine("/LINE");
    ASSERT_TRUE(term(2).waitForText("--- Line Chat Activated."));
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Disabled."));
    bob = mark(2);
    term(1).typeLine("typed while bob reads lines");
    term(1).typeLine("/HUGS");
    ASSERT_TRUE(term(3).waitForText("typed while bob reads lines"));
    ASSERT_TRUE(roundTrip(2));
    seen = since(2, bob);
    EXPECT_EQ(seen.find("typed while"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("hugs everybody"), std::string::npos) << seen;
    // Carol is heard all along.
    term(3).typeLine("carol is heard");
    ASSERT_TRUE(term(2).waitForText("carol is heard"));
    // The ignored caller is never told.
    EXPECT_EQ(term(1).printed().find("gnor"), std::string::npos);

    // The list is Bob's next session's too.
    ASSERT_TRUE(leave(2));
    start(2, "BOB", 3, {"U0"});
    term(2).typeLine("/IGNORE");
    ASSERT_TRUE(term(2).waitForText("--- You will no longer receive whispers."));
    ASSERT_TRUE(term(2).waitForText("--- You are ignoring: ANN LEE"));
    term(2).typeLine("/IGNORE");
    ASSERT_TRUE(term(2).waitForText("--- You will now receive whispers."));
    bob = mark(2);
    term(1).typeLine("/WHISPER 2 still unseen");
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    term(1).typeLine("said unseen");
    ASSERT_TRUE(term(3).waitForText("said unseen"));
    ASSERT_TRUE(roundTrip(2));
    EXPECT_EQ(since(2, bob).find("unseen"), std::string::npos) << since(2, bob);

    term(2).typeLine("/IGNORE ANN LEE");
    ASSERT_TRUE(term(2).waitForText("--- You are no longer ignoring ANN LEE."));
    term(1).typeLine("/WHISPER 2 heard again");
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE whispers: \nANN LEE> heard again"));
    term(2).typeLine("/IGNORE");
    ASSERT_TRUE(term(2).waitForText("--- You are not ignoring anyone."));
}

// The list has its own file of fixed records beside the alias file, which keeps its form.
TEST_F(IgnoreTest, ListIsKeptInItsOwnFile) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    const std::string aliases = gbe2e::readFile(dir.file("GBNT!ALS.GBD"));
    term(2).typeLine("/IGNORE 1");
    ASSERT_TRUE(term(2).waitForText("--- You are now ignoring ANN LEE."));
    term(2).typeLine("/IGNORE FRED@FARBOARD");
    ASSERT_TRUE(term(2).waitForText("--- You are now ignoring FRED@FARBOARD."));
    term(2).typeLine("/IGNORE ZED");
    ASSERT_TRUE(term(2).waitForText("That person is not in Gabblenet!."));
    const std::string file = gbe2e::readFile(dir.file("GBNT!IGN.GBD"));
    ASSERT_EQ(file.size(), 200u);
    EXPECT_EQ(std::string(file.c_str()), "BOB");
    EXPECT_EQ(std::string(file.c_str() + 36), "ANN LEE");
    EXPECT_EQ(std::string(file.c_str() + 136), "FRED@FARBOARD");
    EXPECT_EQ(gbe2e::readFile(dir.file("GBNT!ALS.GBD")), aliases);
    // Taken off again: the record is freed and used for the next name.
    term(2).typeLine("/IGNORE ANN LEE");
    ASSERT_TRUE(term(2).waitForText("--- You are no longer ignoring ANN LEE."));
    EXPECT_EQ(gbe2e::readFile(dir.file("GBNT!IGN.GBD")).substr(0, 100), std::string(100, '\0'));
}

// The sysop at an ignored caller's keyboard (here from gbnet-monitor) is still heard.
TEST_F(IgnoreTest, TheSysopIsHeardAtAnIgnoredCallersNode) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    term(2).typeLine("/IGNORE ANN LEE");
    ASSERT_TRUE(term(2).waitForText("--- You are now ignoring ANN LEE."));
    monitore2e::Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    mon.term().type("the sysop speaks" + Enter);
    ASSERT_TRUE(term(2).waitForText("SysOp> the sysop speaks"));
    mon.term().type("/WHISPER 2 the sysop whispers" + Enter);
    ASSERT_TRUE(term(2).waitForText("the sysop whispers"));
}

// A planted link in place of the file is never followed.
TEST_F(IgnoreTest, PlantedLinkIsNotFollowed) {
    startWeaver();
    const std::string target = dir.file("elsewhere");
    gbe2e::writeFile(target, "untouched");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("GBNT!IGN.GBD").c_str()), 0);
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    term(2).typeLine("/IGNORE ANN");
    ASSERT_TRUE(term(2).waitForText("*** Your ignore list could not be saved; nothing was changed."));
    EXPECT_EQ(gbe2e::readFile(target), "untouched");
    term(1).typeLine("still heard");
    ASSERT_TRUE(term(2).waitForText("still heard"));
}

}  // namespace
}  // namespace chat
