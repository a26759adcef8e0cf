// A room's owner holds power in that room alone: her /EXPEL of a caller in another room (a private
// one too) does nothing to him.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

TEST_F(ChatTest, AnOwnerCannotExpelACallerFromAnotherRoom) {
    startWeaver();
    start(1, "ANN", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    term(2).typeLine("/JOIN /SECRET");
    ASSERT_TRUE(term(2).waitForText("*** Entering /SECRET room."));
    term(1).typeLine("/JOIN MINE");
    ASSERT_TRUE(term(1).waitForText("*** Entering MINE room."));
    EXPECT_EQ(room("MINE")->owner, 1);

    term(1).typeLine("/EXPEL BOB");
    ASSERT_TRUE(term(1).waitForText("That user is not in this room.")) << term(1).describe();
    EXPECT_EQ(term(1).printed().find("User Expelled."), std::string::npos);
    // Whatever Ann's door sent before the whisper below, Bob has handled once it arrives.
    ASSERT_TRUE(sync(1, 2));
    EXPECT_EQ(term(2).printed().find("expelled"), std::string::npos) << term(2).describe();
    EXPECT_EQ(term(2).printed().find("Entering PUBLIC"), std::string::npos) << term(2).describe();
    EXPECT_EQ(nodeRecord(2)->room, room("/SECRET")->number);
}

}  // namespace
}  // namespace chat
