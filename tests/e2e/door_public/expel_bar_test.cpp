// An expelled caller cannot come back into the owner's room for five minutes, and is told so; the
// other rooms stay open to him.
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
}

}  // namespace
}  // namespace chat
