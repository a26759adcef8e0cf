// The sysop's powers from gbnet-monitor on a headless node: mute, kick and ban, each in the
// activity log; a caller's own line never reaches them.
#include <unistd.h>

#include <string>

#include "tests/e2e/monitor/monitor_fixture.h"
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

using monitore2e::Monitor;

class SysopPowersTest : public ChatTest {
  protected:
    // Node n moves to another room: node `to` has handled everything node n sent before.
    ::testing::AssertionResult roundTrip(int n, int to, const std::string& name) {
        const size_t from = mark(to);
        term(n).typeLine("/JOIN GAMES");
        if (!gbe2e::waitUntil(
                [&] { return since(to, from).find(name + " has left the room") != std::string::npos; }))
            return ::testing::AssertionFailure() << "node " << to << " never heard node " << n << " leave";
        term(n).typeLine("/JOIN PUBLIC");
        if (!gbe2e::waitUntil(
                [&] { return since(to, from).find(name + " has entered the room") != std::string::npos; }))
            return ::testing::AssertionFailure()
                   << "node " << to << " never heard node " << n << " come back";
        return ::testing::AssertionSuccess();
    }
    std::string log() { return gbe2e::readFile(dir.file("GBNT!LOG.GBD")); }
};

TEST_F(SysopPowersTest, MuteKickAndBanFromTheMonitor) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(shown(2, "*** CAROL has entered the room."));
    Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));

    // A caller's line never reaches the sysop's commands.
    term(3).typeLine("/MUTE 2");
    ASSERT_TRUE(term(3).waitForText("*** Unknown Command \"MUTE\""));
    term(3).typeLine("/BAN 0 BOB");
    ASSERT_TRUE(term(3).waitForText("*** Unknown Command \"BAN\""));

    // Mute reaches a caller who refuses whispers too.
    term(2).typeLine("/IGNORE");
    ASSERT_TRUE(term(2).waitForText("--- You will no longer receive whispers."));
    mon.term().type("/MUTE 2" + Enter);
    ASSERT_TRUE(mon.term().waitForScreen("--- Muted: BOB"));
    ASSERT_TRUE(term(2).waitForText("*** The SysOp has muted you: nobody hears what you say."));
    size_t carol = mark(3);
    term(2).typeLine("muted words");
    ASSERT_TRUE(term(2).waitForText("*** You are muted: nobody hears what you say."));
    term(2).typeLine("/WHISPER 3 muted whisper");
    ASSERT_TRUE(roundTrip(2, 3, "BOB"));
    EXPECT_EQ(since(3, carol).find("muted"), std::string::npos) << since(3, carol);

    mon.term().type("/UNMUTE 2" + Enter);
    ASSERT_TRUE(term(2).waitForText("*** The SysOp has unmuted you: you are heard again."));
    term(2).typeLine("heard again");
    ASSERT_TRUE(term(3).waitForText("BOB> heard again"));

    // Kick: the session ends with the sysop's message; the others hear a departure.
    mon.term().type("/KICK 2 Enough for today" + Enter);
    ASSERT_TRUE(term(2).waitForText("*** The SysOp has put you out of Gabblenet!: Enough for today"));
    callers.at(2).door->waitForExit();
    ASSERT_TRUE(shown(3, "*** BOB has left Gabblenet!."));

    // Ban for good: refused at the next entry, until the ban is lifted.
    mon.term().type("/BAN 0 BOB" + Enter);
    ASSERT_TRUE(mon.term().waitForScreen("--- Banned BOB for good."));
    start(2, "BOB", 3, {"U0"}, false);
    ASSERT_TRUE(term(2).waitForText("*** You are banned from Gabblenet!."));
    callers.at(2).door->waitForExit();
    EXPECT_FALSE(nodeRecord(2).has_value());
    EXPECT_EQ(term(2).printed().find("You have "), std::string::npos);
    mon.term().type("/BANS" + Enter);
    ASSERT_TRUE(mon.term().waitForScreen("BOB for good"));
    mon.term().type("/UNBAN BOB" + Enter);
    ASSERT_TRUE(mon.term().waitForScreen("--- Ban lifted: BOB"));
    start(2, "BOB", 3, {"U0"});

    // A ban for a time puts out a caller in the door under the name.
    mon.term().type("/BAN 5 CAROL" + Enter);
    ASSERT_TRUE(mon.term().waitForScreen("--- Banned CAROL until "));
    ASSERT_TRUE(
        term(3).waitForText("*** The SysOp has put you out of Gabblenet!: You are banned from Gabblenet!."));
    callers.at(3).door->waitForExit();
    start(3, "CAROL", 3, {"U0"}, false);
    ASSERT_TRUE(term(3).waitForText("*** You are banned from Gabblenet! until "));
    callers.at(3).door->waitForExit();
    const std::string bans = gbe2e::readFile(dir.file("GBNT!BAN.GBD"));
    ASSERT_EQ(bans.size(), 64u);  // BOB's freed record was used again
    EXPECT_EQ(std::string(bans.c_str()), "CAROL");

    const std::string activity = log();
    for (const char* entry :
         {"SysOp muted BOB (node 2)", "SysOp unmuted BOB (node 2)",
          "SysOp kicked BOB (node 2): Enough for today", "SysOp banned BOB for good",
          "Refused BOB: banned for good", "SysOp lifted the ban of BOB", "SysOp banned CAROL until ",
          "SysOp kicked CAROL (node 3): You are banned from Gabblenet!.", "Refused CAROL: banned until "})
        EXPECT_NE(activity.find(entry), std::string::npos) << entry << "\n" << activity;
}

// The sysop at the node's keyboard acts on that node's own caller as well.
TEST_F(SysopPowersTest, MuteOfTheMonitoredNodesOwnCaller) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    mon.term().type("/MUTE 1" + Enter);
    ASSERT_TRUE(term(1).waitForText("*** The SysOp has muted you: nobody hears what you say."));
    const size_t bob = mark(2);
    term(1).typeLine("unheard");
    ASSERT_TRUE(term(1).waitForText("*** You are muted: nobody hears what you say."));
    // The sysop himself is heard.
    mon.term().type("the sysop speaks" + Enter);
    ASSERT_TRUE(term(2).waitForText("SysOp> the sysop speaks"));
    EXPECT_EQ(since(2, bob).find("unheard"), std::string::npos);
}

// A mute stands over the caller's next session until the sysop lifts it.
TEST_F(SysopPowersTest, MuteStandsInANewSession) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    mon.term().type("/MUTE 2" + Enter);
    ASSERT_TRUE(term(2).waitForText("*** The SysOp has muted you: nobody hears what you say."));
    ASSERT_TRUE(leave(2));
    start(2, "BOB", 3, {"U0"});
    EXPECT_NE(term(2).printed().find("*** The SysOp has muted you: nobody hears what you say."),
              std::string::npos);
    const size_t ann = mark(1);
    term(2).typeLine("unheard after the restart");
    ASSERT_TRUE(term(2).waitForText("*** You are muted: nobody hears what you say."));
    ASSERT_TRUE(roundTrip(2, 1, "BOB"));
    EXPECT_EQ(since(1, ann).find("unheard"), std::string::npos) << since(1, ann);
    mon.term().type("/UNMUTE 2" + Enter);
    ASSERT_TRUE(term(2).waitForText("*** The SysOp has unmuted you: you are heard again."));
    ASSERT_TRUE(leave(2));
    start(2, "BOB", 3, {"U0"});
    term(2).typeLine("heard after the next restart");
    ASSERT_TRUE(term(1).waitForText("BOB> heard after the next restart"));
}

// A planted link in place of the ban file is never followed: the ban is not written, and a caller
// is let in with a word in the log rather than kept out by a file nobody can read.
TEST_F(SysopPowersTest, PlantedLinkInPlaceOfTheBanFile) {
    startWeaver();
    const std::string target = dir.file("elsewhere");
    gbe2e::writeFile(target, "untouched");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("GBNT!BAN.GBD").c_str()), 0);
    start(1, "ANN LEE", 3, {"U0"});
    Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    mon.term().type("/BAN 0 BOB" + Enter);
    ASSERT_TRUE(mon.term().waitForScreen("*** The ban could not be written to GBNT!BAN.GBD."));
    EXPECT_EQ(gbe2e::readFile(target), "untouched");
    start(2, "BOB", 3, {"U0"});
    EXPECT_NE(log().find("Unable to read GBNT!BAN.GBD: no ban checked."), std::string::npos) << log();
    EXPECT_EQ(gbe2e::readFile(target), "untouched");
}

}  // namespace
}  // namespace chat
