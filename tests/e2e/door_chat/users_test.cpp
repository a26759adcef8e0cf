// Users and whispers: WHISPER in its forms, /name, IGNORE, LIST.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

// Whispers, the ignore switch and the user lists are driven here through real doors: a test types
// at one caller's terminal and reads what that caller and the others see. Callers differ in node,
// name and room, because those decide who a whisper finds and how a list row looks. Something that
// must not arrive cannot be waited for, so such checks come after a sync or after a later text has
// reached the same screen.
TEST_F(ChatTest, WhisperAsksForWhatIsMissing) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0", "CGAMES"});
    start(3, "CAROL", 3, {"U0"});
    ASSERT_TRUE(sync(2, 1));  // node 1 knows Bob's name, though he is in another room
    // Marked before the first whisper, so the last check covers everything node 3 prints while the
    // whispers go out.
    const size_t carol = mark(3);
    term(1).typeLine("/WHISPER");
    ASSERT_TRUE(
        term(1).waitForText("Who do you want to whisper to? (node number or first name)\n[? for a list] : "));
    // Asking for the list does not end the command: the same question comes again after it.
    term(1).typeLine("?");
    ASSERT_TRUE(term(1).waitForText("List of Users in Gabblenet!"));
    ASSERT_TRUE(term(1).waitForText(" 2 B  BOB                            GAMES\n"));
    ASSERT_TRUE(term(1).waitForText("[? for a list] : "));
    // Part of a first name in lower case is enough: "bo" finds BOB.
    term(1).typeLine("bo");
    ASSERT_TRUE(term(1).waitForText("Enter Message to Whisper.\n: "));
    term(1).typeLine("across the rooms");
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE whispers: \nANN LEE> across the rooms\n"));

    // Answering the first prompt with both: no second prompt.
    term(1).typeLine("/W");
    ASSERT_TRUE(term(1).waitForText("[? for a list] : "));
    // The first word picks the target and the rest is the message.
    term(1).typeLine("2 both at once");
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    ASSERT_TRUE(term(2).waitForText("ANN LEE> both at once"));
    // An empty message is not sent; an unknown target is refused.
    term(1).typeLine("/WHISPER 2");
    ASSERT_TRUE(term(1).waitForText(": "));
    term(1).type(Enter);
    ASSERT_TRUE(term(1).waitForText("Aborted."));
    term(1).typeLine("/WHISPER ZED hello");
    ASSERT_TRUE(term(1).waitForText("That person is not in Gabblenet!."));
    // Without this, "across" could be missing on node 3 merely because it had not arrived yet.
    ASSERT_TRUE(sync(1, 3));
    EXPECT_EQ(since(3, carol).find("across"), std::string::npos) << "a whisper reached a third node";
}

TEST_F(ChatTest, SlashNameWhispersToTheLowerNode) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "JOHN ADAMS", 3, {"U0"});
    start(3, "JOHN BROWN", 3, {"U0"});
    // Node 1 must know both Johns before the name is used, or the choice between them would depend
    // on timing.
    ASSERT_TRUE(shown(1, "*** JOHN ADAMS has entered the room."));
    ASSERT_TRUE(shown(1, "*** JOHN BROWN has entered the room."));
    term(1).typeLine("/john hello john");
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE whispers: \nANN LEE> hello john\n"));
    // Were "JOHN B" taken as the name, this would go to JOHN BROWN on node 3.
    term(1).typeLine("/JOHN B second");
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));  // the word is JOHN alone
    // The number reaches the second John, and its arrival shows that node 3 has caught up before
    // the check below.
    term(1).typeLine("/WHISPER 3 third");
    ASSERT_TRUE(term(3).waitForText("ANN LEE> third"));
    EXPECT_EQ(term(3).printed().find("hello john"), std::string::npos);
}

TEST_F(ChatTest, IgnoreBothWays) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    term(2).typeLine("/IGNORE");
    ASSERT_TRUE(term(2).waitForText("--- You will no longer receive whispers."));
    term(1).typeLine("/WHISPER 2 unheard");
    // The sender gets the usual confirmation and is not told that Bob ignores whispers.
    ASSERT_TRUE(term(1).waitForText("--- Whispered to node 2."));
    term(1).typeLine("in the open");
    // Typed after the whisper, so once it shows, an unheard whisper would have shown too.
    ASSERT_TRUE(term(2).waitForText("ANN LEE> in the open"));
    EXPECT_EQ(term(2).printed().find("unheard"), std::string::npos);
    EXPECT_EQ(term(2).printed().find("whispers:"), std::string::npos);
    // The short form of the same command switches whispers on again.
    term(2).typeLine("/I");
    ASSERT_TRUE(term(2).waitForText("--- You will now receive whispers."));
    term(1).typeLine("/WHISPER 2 heard");
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE whispers: \nANN LEE> heard"));
}

TEST_F(ChatTest, ListShowsEveryoneWithPrivateRoomsHidden) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0", "C/SECRET"});
    start(2, "BOB", 3, {"U0", "CGAMES"});
    start(3, "CAROL", 3, {"U0"});
    term(1).typeLine("/lis");
    ASSERT_TRUE(
        term(1).waitForText("List of Users in Gabblenet!\n## ID Name                           Room\n" +
                            std::string(73, '-') + "\n"));
    // Ann's room is hidden even in her own list, because its name starts with a slash. The ID
    // comes from the initials, AL for ANN LEE, and Carol, started without a room, is in PUBLIC.
    ASSERT_TRUE(
        term(1).waitForText(" 1 AL ANN LEE                        (private)\n"
                            " 2 B  BOB                            GAMES\n"
                            " 3 C  CAROL                          PUBLIC\n" +
                            std::string(73, '-')));
    // LISTCONF names the room in full, the private one too.
    term(1).typeLine("/LISTCONF");
    ASSERT_TRUE(term(1).waitForText(" 1 AL ANN LEE                        /SECRET\n"));
}

}  // namespace
}  // namespace chat
