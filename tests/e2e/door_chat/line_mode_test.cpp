// Line mode: whole lines through the ring, a typing caller left alone, the ring's wrap, the auto
// switch.
#include "tests/support/chat_fixture.h"

#include <cstdlib>
#include <thread>

namespace chat {
namespace {

// Every fsync of a door goes to its log (see commit_probe.c); counted are those of the line file.
std::function<void(Door&)> noteCommits(const std::string& log) {
    return [log](Door& d) {
        d.setEnv("LD_PRELOAD", COMMIT_PROBE_LIB);
        const char* asan = std::getenv("ASAN_OPTIONS");
        d.setEnv("ASAN_OPTIONS",
                 std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
        d.setEnv("GBNET_COMMIT_LOG", log);
    };
}

int lineFileCommits(const std::string& log) {
    const std::string text = gbe2e::readFile(log);
    int count = 0;
    for (size_t at = text.find("/GBNT!LIN.GBD\n"); at != std::string::npos;
         at = text.find("/GBNT!LIN.GBD\n", at + 1))
        ++count;
    return count;
}

TEST_F(ChatTest, EnterPostsTheLineThroughTheRing) {
    startWeaver();
    const std::string commits1 = dir.file("commits-1"), commits2 = dir.file("commits-2");
    start(1, "ANN LEE", 3, {"U0", "L", "E"}, true, noteCommits(commits1));
    start(2, "BOB", 3, {"U0", "L"}, true, noteCommits(commits2));
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE is here."));
    const size_t before = mark(2);
    term(1).type("posted text");
    ASSERT_TRUE(term(1).waitForText("posted text"));
    settle();
    EXPECT_EQ(since(2, before), "") << "keys travelled in line mode";
    EXPECT_EQ(lineFileCommits(commits1), 0);
    term(1).type(Enter);
    ASSERT_TRUE(term(2).waitForText("ANN LEE> posted text\n"));
    const auto r = rooms();
    ASSERT_FALSE(r.empty());
    const auto lines = ring();
    ASSERT_GT(lines.size(), size_t(r[0].lastSlot));
    EXPECT_EQ(lines[r[0].lastSlot], (gbe2e::LineRec{1, 1, "posted text"}));
    // Option E: the post was committed before it was announced; without E nothing is.
    EXPECT_EQ(lineFileCommits(commits1), 1);
    term(2).typeLine("not committed");
    ASSERT_TRUE(term(1).waitForText("BOB> not committed\n"));
    // Bob's door ends his own screen line after it posted the line: wait for that too, or its
    // line end may come after the mark below.
    ASSERT_TRUE(term(2).waitForText("BOB> not committed\n"));
    EXPECT_EQ(lineFileCommits(commits2), 0);
    EXPECT_EQ(lineFileCommits(commits1), 1);

    // Enter on an empty line is sent as it is: the others end their screen line (here an empty
    // one), and nothing is posted.
    const size_t empty = mark(2);
    const auto ringBefore = ring();
    term(1).type(Enter);
    term(1).typeLine("after");
    ASSERT_TRUE(term(2).waitForText("ANN LEE> after\n"));
    EXPECT_EQ(since(2, empty), "\nANN LEE> after\n");
    auto ringAfter = ring();
    EXPECT_EQ(lineFileCommits(commits1), 2);  // "after" alone
    ASSERT_EQ(ringAfter.size(), ringBefore.size() + 1);
    ringAfter.pop_back();
    EXPECT_EQ(ringAfter, ringBefore);
}

TEST_F(ChatTest, TypingCallerSeesHeldTrafficAfterEnter) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "L"});
    start(2, "BOB", 3, {"U0", "L"});
    start(3, "CAROL", 3, {"U0"});
    term(2).type("abc");
    ASSERT_TRUE(term(2).waitForText("abc"));
    const size_t typing = mark(2);
    term(3).typeLine("keys of carol");  // character mode: one event per key
    ASSERT_TRUE(term(1).waitForText("CAROL> keys of carol\n"));
    term(1).typeLine("news one");
    ASSERT_TRUE(term(3).waitForText("ANN LEE> news one"));
    settle();
    EXPECT_EQ(since(2, typing), "") << "the typing caller was interrupted";
    term(2).type("def" + Enter);
    ASSERT_TRUE(term(2).waitForText("CAROL> keys of carol\n"));
    ASSERT_TRUE(term(2).waitForText("ANN LEE> news one\n"));
    EXPECT_NE(term(2).printed().find("abcdef\n"), std::string::npos);
    ASSERT_TRUE(term(1).waitForText("BOB> abcdef\n"));
}

// The sysop typing at a node's keyboard speaks as the SysOp in line mode as in character mode,
// never under the caller's name.
TEST_F(ChatTest, TheSysopsPostedLineIsShownAsTheSysops) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "L"}, true, [](Door& d) { d.config.sysopConsole = true; });
    start(2, "BOB", 3, {"U0"});
    // The sysop's screen shows the chat: her keys are read from now on.
    ASSERT_TRUE(callers.at(1).door->sysop().waitForText("*** BOB has entered the room."));
    callers.at(1).door->sysop().type("from the keyboard\r");
    ASSERT_TRUE(term(2).waitForText("SysOp> from the keyboard\n"));
    EXPECT_EQ(term(2).printed().find("ANN LEE> from the keyboard"), std::string::npos);
    term(1).typeLine("from the caller");
    ASSERT_TRUE(term(2).waitForText("ANN LEE> from the caller\n"));
}

TEST_F(ChatTest, RingWrapsAfterFortyTexts) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "L"});
    start(2, "BOB", 3, {"U0"});
    for (int i = 1; i <= 41; ++i) {
        const std::string text = "line " + std::to_string(i);
        term(1).typeLine(text);
        ASSERT_TRUE(term(2).waitForText("ANN LEE> " + text + "\n")) << i;
    }
    const auto lines = ring();
    ASSERT_EQ(lines.size(), 40u);
    int slot40 = -1, slot41 = -1;
    for (int s = 0; s < 40; ++s) {
        if (lines[s].text == "line 40") slot40 = s;
        if (lines[s].text == "line 41") slot41 = s;
    }
    ASSERT_GE(slot40, 0);
    EXPECT_EQ(slot41, (slot40 + 1) % 40);
    EXPECT_EQ(rooms()[0].lastSlot, slot41);
    for (const auto& l : lines) EXPECT_NE(l.text, "line 1");  // overwritten by the 41st
}

TEST_F(ChatTest, AutoSwitchAtExactlyAutoLineUsers) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U2"});
    start(2, "BOB", 3, {"U2"});
    settle();
    EXPECT_EQ(term(1).printed().find("Switching"), std::string::npos);
    start(3, "CAROL", 3, {"U2"});
    ASSERT_TRUE(term(1).waitForText("*** Switching to Line-by-Line mode..."));
    ASSERT_TRUE(term(2).waitForText("*** Switching to Line-by-Line mode..."));
    ASSERT_TRUE(term(3).waitForText("*** Switching to Line-by-Line mode..."));  // found two here
    // A fourth caller who finds three at once is not switched (the test is for equality).
    start(4, "DAN", 3, {"U2"});
    ASSERT_TRUE(sync(1, 4));
    EXPECT_EQ(term(4).printed().find("Switching"), std::string::npos);
    // Node 1 now posts whole lines.
    const size_t before = mark(4);
    term(1).type("whole");
    settle();
    EXPECT_EQ(since(4, before).find("whole"), std::string::npos);
    term(1).type(Enter);
    ASSERT_TRUE(term(4).waitForText("ANN LEE> whole\n"));
}

TEST_F(ChatTest, WithoutTheServiceTheDoorRunsAloneAndStillWritesLines) {
    start(1, "ANN LEE", 3, {"L"});
    term(1).typeLine("nobody hears");
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        for (const auto& l : ring()) {
            if (l.text == "nobody hears" && l.node == 1 && l.room == 1) return true;
        }
        return false;
    }));
    ASSERT_TRUE(leave(1));
}

}  // namespace
}  // namespace chat
