// Character mode: keystrokes travel at once, with the sender's colour and the receiver's choice of
// name prefix, to every node in the sender's room and to no other.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

using gbe2e::key::Backspace;

TEST_F(ChatTest, KeystrokesReachTheRoomInEveryPromptMode) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "NO NAMES", 0, {"U0"});
    start(3, "SHORT NAMES", 1, {"U0"});
    start(4, "LINE NAMES", 2, {"U0"});
    start(5, "LEADING NAME", 3, {"U0"});
    start(6, "ELSEWHERE", 3, {"U0", "CGAMES"});
    // Every node of the room has shown the later arrivals, so no notice breaks into the keys.
    for (int n = 1; n <= 4; ++n) {
        for (int m = n + 1; m <= 5; ++m)
            ASSERT_TRUE(shown(n, "*** " + callers.at(m).name + " has entered the room."));
    }
    const size_t elsewhere = mark(6);

    const std::pair<int, std::string> prefixed[] = {
        {2, "hel"}, {3, "AL> hel"}, {4, "--- ANN LEE\nhel"}, {5, "ANN LEE> hel"}};
    term(1).type("hel");
    // Shown before Enter: the keys travel one by one.
    for (const auto& [n, text] : prefixed) ASSERT_TRUE(term(n).waitForText(text)) << n;
    term(1).type("x" + Backspace + "lo" + Enter);
    for (const auto& [n, text] : prefixed) {
        ASSERT_TRUE(term(n).waitForText("lo\n")) << n;
        // The erased x is gone, the line ended.
        const std::string& all = term(n).printed();
        EXPECT_NE(all.find(text.substr(0, text.size() - 3) + "hello\n"), std::string::npos)
            << n << ": " << all;
        auto at = term(n).screen().find("hello");
        ASSERT_TRUE(at.has_value()) << n;
        EXPECT_EQ(term(n).screen().cell(at->row, at->col).fg, 9)
            << "node 1's colour is light blue, node " << n;
    }

    // The second sender gets its own colour (node 2: light green) and prefix.
    term(2).typeLine("from two");
    ASSERT_TRUE(term(5).waitForText("NO NAMES> from two\n"));
    auto at = term(5).screen().find("from two");
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(term(5).screen().cell(at->row, at->col).fg, 10);

    ASSERT_TRUE(sync(1, 6));
    EXPECT_EQ(since(6, elsewhere).find("hel"), std::string::npos) << since(6, elsewhere);
    EXPECT_EQ(since(6, elsewhere).find("from two"), std::string::npos);
}

TEST_F(ChatTest, CommandLinesAndTheirBackspacesNeverTravel) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE is here."));
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(term(2).waitForText("*** CAROL has entered the room."));

    // Bob's screen line holds Carol's unfinished text, so a backspace that travelled would erase
    // its last letter there. Node 1's later plain line comes after anything node 1 sent before.
    term(3).type("abc");
    ASSERT_TRUE(term(2).waitForText("CAROL> abc"));
    size_t before = mark(2);
    size_t rawBefore = term(2).raw().size();
    term(1).type("/TIMEX" + Backspace + Enter);
    ASSERT_TRUE(term(1).waitForText("minute(s) remaining."));
    term(1).type("/" + Backspace + "ok" + Enter);  // the slash erased: an ordinary line
    ASSERT_TRUE(term(2).waitForText("ANN LEE> ok\n"));
    EXPECT_EQ(since(2, before), "\nANN LEE> ok\n");
    EXPECT_EQ(term(2).raw().find('\b', rawBefore), std::string::npos) << "a backspace travelled";

    // On an empty screen line an Enter that travelled would show as an empty line.
    before = mark(2);
    term(1).type("/TIME" + Enter);
    ASSERT_TRUE(term(1).waitForText("minute(s) remaining."));
    term(1).type("end" + Enter);
    ASSERT_TRUE(term(2).waitForText("ANN LEE> end\n"));
    EXPECT_EQ(since(2, before), "ANN LEE> end\n");
}

TEST_F(ChatTest, BackspaceOnAnEmptyLineDoesNothingAnywhere) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE is here."));
    // Bob's screen line holds a command he is typing (it stays on his node), so a backspace that
    // travelled would erase its last letter; Ann's screen line is empty.
    term(2).type("/xy");
    ASSERT_TRUE(term(2).waitForText("/xy"));
    const size_t before = mark(2);
    const size_t rawBefore = term(2).raw().size();
    const size_t annRaw = term(1).raw().size();
    term(1).type(Backspace + Backspace + "z" + Enter);
    // Ann's line broke into Bob's command, so his door shows the command again after it.
    ASSERT_TRUE(term(2).waitForText("ANN LEE> z\nBOB> /xy"));
    EXPECT_EQ(since(2, before), "\nANN LEE> z\nBOB> /xy");
    EXPECT_EQ(term(2).raw().find('\b', rawBefore), std::string::npos) << "a backspace travelled";
    EXPECT_EQ(term(1).raw().find('\b', annRaw), std::string::npos) << "an empty line was erased";
}

}  // namespace
}  // namespace chat
