// An expelled caller cannot come back into the owner's room for five minutes, and is told so, in
// a new session too; the other rooms stay open to him.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

TEST_F(ChatTest, ExpelledCallerCannotComeBackForFiveMinutes) {
    startWeaver();
    start(1, "ANN", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    term(1).typeLine("/JOIN MINE");
    ASSERT_TRUE(term(1).waitForText("*** Entering MINE room."));
    term(2).typeLine("/JOIN MINE");
    ASSERT_TRUE(term(2).waitForText("*** Entering MINE room."));
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));

    term(1).typeLine("/EXPEL BOB");
    ASSERT_TRUE(term(1).waitForText("User Expelled."));
    ASSERT_TRUE(term(2).waitForText("*** You have been expelled from this room by the room owner."));
    ASSERT_TRUE(term(2).waitForText("*** Entering PUBLIC room."));

    const size_t bob = mark(2);
    term(2).typeLine("/JOIN mine");
    ASSERT_TRUE(term(2).waitForText("*** You were expelled from MINE: you may enter it again in 5 minutes."));
    EXPECT_EQ(since(2, bob).find("Entering MINE"), std::string::npos);
    EXPECT_EQ(nodeRecord(2)->room, room("PUBLIC")->number);
    // Other rooms are open, and PUBLIC is never shut.
    term(2).typeLine("/JOIN GAMES");
    ASSERT_TRUE(term(2).waitForText("*** Entering GAMES room."));
    term(2).typeLine("/JOIN PUBLIC");
    ASSERT_TRUE(term(2).waitForText("*** Entering PUBLIC room."));

    // A new session does not open the room again, nor does starting in it.
    ASSERT_TRUE(leave(2));
    start(2, "BOB", 3, {"U0"});
    term(2).typeLine("/JOIN MINE");
    ASSERT_TRUE(term(2).waitForText("*** You were expelled from MINE: you may enter it again in 5 minutes."));
    ASSERT_TRUE(leave(2));
    start(2, "BOB", 3, {"U0", "CMINE"});
    EXPECT_NE(term(2).printed().find("*** You were expelled from MINE: you may enter it again in 5 minutes."),
              std::string::npos)
        << term(2).describe();
    EXPECT_EQ(nodeRecord(2)->room, room("PUBLIC")->number);
    const std::string bars = gbe2e::readFile(dir.file("GBNT!XPL.GBD"));
    ASSERT_EQ(bars.size(), 80u);
    EXPECT_EQ(std::string(bars.c_str()), "BOB");
    EXPECT_EQ(std::string(bars.c_str() + 36), "MINE");
}

}  // namespace
}  // namespace chat
