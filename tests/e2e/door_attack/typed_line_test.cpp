// Only what a caller typed forms her command line or her posted line: another caller's text that
// lands on her screen line never runs as her command nor goes out under her name, and her own
// command line survives whatever breaks into it.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

// Bob sends, in character mode and without Enter, a line whose end is a command. On Ann's
// screen his prefix "BOB> " shifts the text so that the wrap starts her screen line with the
// command; Ann then presses Enter on an empty line of her own.
class ForeignCommandTest : public ChatTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignCommandTest, AnotherCallersWrappedTextNeverRunsAsHerCommand) {
    const std::string command = GetParam();
    startWeaver();
    start(1, "ANN", 3, {"U0"});
    term(1).typeLine("/JOIN LOBBY");
    ASSERT_TRUE(term(1).waitForText("*** Entering LOBBY room."));
    start(2, "BOB", 3, {"U0", "CLOBBY"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    ASSERT_EQ(room("LOBBY")->owner, 1);

    term(2).typeLine("/PROMPT");
    ASSERT_TRUE(term(2).waitForText("*** No Names."));
    term(2).type(std::string(67, 'a') + " " + command);
    ASSERT_TRUE(term(1).waitForText("BOB> " + std::string(67, 'a')));
    ASSERT_TRUE(term(1).waitForText("\nBOB> " + command));
    term(1).type(Enter);

    // Ann is still here, no command of hers ran and the room is still hers.
    ASSERT_TRUE(sync(1, 2));
    EXPECT_TRUE(callers.at(1).door->running());
    EXPECT_EQ(term(1).printed().find("Grant Ownership"), std::string::npos);
    EXPECT_EQ(term(1).printed().find("Thank you for using"), std::string::npos);
    EXPECT_EQ(term(2).printed().find("granted ownership"), std::string::npos);
    EXPECT_EQ(room("LOBBY")->owner, 1);
    ASSERT_TRUE(nodeRecord(1).has_value());
}

INSTANTIATE_TEST_SUITE_P(Commands, ForeignCommandTest, ::testing::Values("/GRANT BOB", "/QUIT"),
                         [](const auto& info) { return std::string(info.param + 1, 4); });

TEST_F(ChatTest, ACommandLineInterruptedByANoticeIsShownAgainAndRuns) {
    startWeaver();
    start(1, "BEN", 3, {"U0"});
    start(2, "CAT", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** CAT has entered the room."));
    term(1).type("/JOIN LOBBY");
    ASSERT_TRUE(term(1).waitForText("BEN> /JOIN LOBBY"));
    term(2).type("/JOIN GAMES");
    ASSERT_TRUE(term(2).waitForText("CAT> /JOIN GAMES"));

    // Cat's Enter comes first: Ben's door hears that she left while his command is unfinished.
    term(2).type(Enter);
    ASSERT_TRUE(term(2).waitForText("*** Entering GAMES room."));
    ASSERT_TRUE(term(1).waitForText(
        "\n*** CAT has left the room.\n*** and entered the GAMES room.\nBEN> /JOIN LOBBY"));
    term(1).type(Enter);
    ASSERT_TRUE(term(1).waitForText("*** Entering LOBBY room."));
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        auto lobby = room("LOBBY");
        return lobby && nodeRecord(1) && nodeRecord(1)->room == lobby->number;
    }));
}

TEST_F(ChatTest, TwoCallersJoiningAtOnceBothArrive) {
    startWeaver();
    start(1, "ANN", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "ROOM" + std::to_string(round);
        const std::string command = "/JOIN " + name;
        for (char c : command) {
            term(1).type(std::string(1, c));
            term(2).type(std::string(1, c));
        }
        ASSERT_TRUE(term(1).waitForText("ANN> " + command));
        ASSERT_TRUE(term(2).waitForText("BOB> " + command));
        term(1).type(Enter);
        term(2).type(Enter);
        ASSERT_TRUE(term(1).waitForText("*** Entering " + name + " room."));
        ASSERT_TRUE(term(2).waitForText("*** Entering " + name + " room."));
        ASSERT_TRUE(gbe2e::waitUntil([&] {
            auto r = room(name);
            return r && nodeRecord(1) && nodeRecord(2) && nodeRecord(1)->room == r->number &&
                   nodeRecord(2)->room == r->number;
        }));
    }
}

TEST_F(ChatTest, AnotherCallersKeysOnHerLineAreNotPostedUnderHerName) {
    startWeaver();
    start(1, "ANN", 0, {"U0", "L"});  // no names: other callers' keys join her screen line
    start(2, "BEN", 3, {"U0"});
    start(3, "CAT", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** CAT has entered the room."));
    ASSERT_TRUE(shown(3, "*** BEN is here."));

    term(2).type("xy");
    ASSERT_TRUE(term(1).waitForText("xy"));
    ASSERT_TRUE(term(3).waitForText("BEN> xy"));
    const size_t before = mark(3);
    term(1).type(Enter);  // nothing typed: nothing posted
    term(1).typeLine("hi");
    ASSERT_TRUE(term(3).waitForText("ANN> hi\n"));
    EXPECT_EQ(since(3, before), "\nANN> hi\n");
    const auto lines = ring();
    for (const auto& line : lines) {
        if (line.node == 1) {
            EXPECT_EQ(line.text, "hi");
        }
    }
}

// Ann's own command line is longer than her screen line: the wrap breaks it on the screen, but
// Enter still runs all of it, and none of it reaches the room.
class WrappedCommandTest : public ChatTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WrappedCommandTest, HerOwnWrappedCommandLineStillRuns) {
    const bool lineMode = GetParam();
    startWeaver();
    std::vector<std::string> options = {"U0"};
    if (lineMode) options.push_back("L");
    start(1, "ANN", 3, options);
    start(2, "BOB", 3, {"U0"});
    start(3, "CAT", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** CAT has entered the room."));
    ASSERT_TRUE(shown(3, "*** BOB is here."));

    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    const std::string line = "/WHISPER 2 " + text;  // 73 columns behind "ANN> ": wraps
    term(1).type(line);
    ASSERT_TRUE(term(1).waitForText("ANN> twelve"));
    const size_t seenByCat = mark(3);
    term(1).type(Enter);
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    ASSERT_TRUE(term(2).waitForText("*** ANN whispers: \nANN> " + text + "\n"));
    ASSERT_TRUE(sync(1, 3));
    EXPECT_EQ(since(3, seenByCat).find("one two"), std::string::npos) << since(3, seenByCat);
    EXPECT_EQ(since(3, seenByCat).find("twelve"), std::string::npos) << since(3, seenByCat);
    EXPECT_EQ(term(3).printed().find("WHISPER"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, WrappedCommandTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LineMode" : "CharacterMode"; });

}  // namespace
}  // namespace chat
