// Rooms: JOIN in its forms, private rooms, numbers, the room list, LISTCONF, GRANT and EXPEL.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

TEST_F(ChatTest, JoinWithoutArgumentListsAndPrompts) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0", "CGAMES"});
    start(3, "CAROL", 3, {"U0", "C/HIDDEN"});
    // Node 1 names owners from what it learnt of the others: let their arrivals reach it first.
    ASSERT_TRUE(sync(2, 1));
    ASSERT_TRUE(sync(3, 1));
    term(1).typeLine("/JOIN");
    ASSERT_TRUE(term(1).waitForText(
        "Rooms Available\n## Room Name                    People in Room     Room Owner\n"));
    ASSERT_TRUE(term(1).waitForText(std::string(73, '-') + "\n"));
    ASSERT_TRUE(term(1).waitForText(" 1 PUBLIC                                    1 (public)\n"));
    ASSERT_TRUE(term(1).waitForText(" 2 GAMES                                     1 BOB\n"));
    ASSERT_TRUE(term(1).waitForText(" 3 (private)                                 1 CAROL\n"));
    ASSERT_TRUE(term(1).waitForText(std::string(73, '-') + "\n"));
    ASSERT_TRUE(
        term(1).waitForText("Enter a room name or make up a new one. To make a private\n"
                            "room, prefix the name with a slash (example: /MINE)\n"
                            "[ENTER aborts] : "));
    term(1).type(Enter);
    ASSERT_TRUE(term(1).waitForText("Aborted."));
    EXPECT_EQ(nodeRecord(1)->room, 1);
    // Answering the prompt with a name moves there.
    term(1).typeLine("/J");
    ASSERT_TRUE(term(1).waitForText("[ENTER aborts] : "));
    term(1).typeLine("games");
    ASSERT_TRUE(term(1).waitForText("*** Entering GAMES room."));
    ASSERT_TRUE(term(1).waitForText("*** BOB is here."));
    EXPECT_EQ(nodeRecord(1)->room, 2);
}

TEST_F(ChatTest, CreatingRevivingAndOneWordNames) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    term(2).typeLine("/join lobby");
    ASSERT_TRUE(term(2).waitForText("*** Entering LOBBY room."));
    EXPECT_EQ(room("LOBBY"), (gbe2e::RoomRec{"LOBBY", 2, 1, 0, 2}));
    EXPECT_EQ(nodeRecord(2)->room, 2);
    term(2).typeLine("/JOIN PUBLIC");
    ASSERT_TRUE(term(2).waitForText("*** ANN LEE is here."));
    EXPECT_EQ(room("LOBBY")->occupants, 0);
    // The free slot keeps its name and owner; joining the name revives it.
    term(1).typeLine("/JOIN LOBBY");
    ASSERT_TRUE(term(1).waitForText("*** Entering LOBBY room."));
    EXPECT_EQ(room("LOBBY"), (gbe2e::RoomRec{"LOBBY", 2, 1, 0, 2}));
    // A name is one word.
    term(2).typeLine("/JOIN MY ROOM");
    ASSERT_TRUE(term(2).waitForText("*** Entering MY room."));
    EXPECT_TRUE(room("MY").has_value());
    EXPECT_FALSE(room("MY ROOM").has_value());
    // Re-entering the same room keeps the count.
    term(2).typeLine("/JOIN MY");
    ASSERT_TRUE(term(2).waitForText("*** Entering MY room."));
    EXPECT_EQ(room("MY")->occupants, 1);
}

TEST_F(ChatTest, RoomsByNumber) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    start(2, "BOB", 3, {"U0", "C/MINE"});
    start(3, "CAROL", 3, {"U0", "CFREE"});
    term(3).typeLine("/JOIN PUBLIC");  // FREE (room 3) becomes a free slot
    ASSERT_TRUE(term(3).waitForText("*** Entering PUBLIC room."));
    const std::pair<std::string, std::string> cases[] = {
        {"/JOIN 0", "Sorry, room #0 does not exist."},
        {"/JOIN 99", "Sorry, room #99 does not exist."},
        {"/JOIN 3", "Sorry, room #3 does not exist."},
        {"/JOIN 2", "You must use the name to enter a private room..."},
    };
    for (const auto& [line, answer] : cases) {
        term(1).typeLine(line);
        ASSERT_TRUE(term(1).waitForText(answer)) << line;
        EXPECT_EQ(nodeRecord(1)->room, 1) << line;
    }
    term(3).typeLine("/JOIN FREE");
    ASSERT_TRUE(term(3).waitForText("*** Entering FREE room."));
    // Node 1 has seen Carol move before it joins, so nothing of hers comes after its arrival.
    ASSERT_TRUE(term(1).waitForText("*** CAROL has left the room.\n*** and entered the FREE room."));
    term(1).typeLine("/JOIN 3");
    ASSERT_TRUE(term(1).waitForText("*** Entering FREE room."));
    ASSERT_TRUE(term(1).waitForText("*** CAROL is here."));
    // The private room by its name.
    term(1).typeLine("/JOIN /mine");
    ASSERT_TRUE(term(1).waitForText("*** BOB is here."));
}

TEST_F(ChatTest, ListconfPagesAfterAScreenful) {
    startWeaver();
    for (int n = 1; n <= 5; ++n) start(n, "CALLER " + std::string(1, char('A' + n - 1)), 3, {"U0", "Z6"});
    start(6, "OTHER ROOM", 3, {"U0", "CGAMES"});
    term(1).typeLine("/LISTC");
    ASSERT_TRUE(
        term(1).waitForText("List of Users in Gabblenet!\n## ID Name                           Room\n"));
    ASSERT_TRUE(term(1).waitForText(" 1 CA CALLER A                       PUBLIC\n"));
    ASSERT_TRUE(term(1).waitForText(" 2 CB CALLER B                       PUBLIC\n"));
    ASSERT_TRUE(term(1).waitForText(" 3 CC CALLER C                       PUBLIC\n*** press any key\n"));
    settle();
    EXPECT_EQ(term(1).printedSinceMatch().find("CALLER D"), std::string::npos) << "no pause";
    term(1).type("x");
    ASSERT_TRUE(term(1).waitForText(" 4 CD CALLER D                       PUBLIC\n"));
    ASSERT_TRUE(term(1).waitForText(" 5 CE CALLER E                       PUBLIC\n"));
    ASSERT_TRUE(term(1).waitForText(std::string(73, '-')));
    EXPECT_EQ(term(1).printed().find("OTHER ROOM"), std::string::npos);
}

TEST_F(ChatTest, GrantAndExpel) {
    startWeaver();
    start(1, "ANN LEE", 3, {"U0"});
    term(1).typeLine("/JOIN LOBBY");
    ASSERT_TRUE(term(1).waitForText("*** Entering LOBBY room."));
    start(2, "BOB", 3, {"U0", "CLOBBY"});
    start(3, "CAROL", 3, {"U0", "CLOBBY"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    ASSERT_TRUE(shown(1, "*** CAROL has entered the room."));
    EXPECT_EQ(room("LOBBY")->owner, 1);
    term(2).typeLine("/GRANT 3");
    ASSERT_TRUE(term(2).waitForText("You are not the owner of this room."));
    term(2).typeLine("/EXPEL 3");
    ASSERT_TRUE(term(2).waitForText("You are not the owner of this room."));

    // "?" lists the room and asks again; an unknown name gives the message.
    term(1).typeLine("/GRANT");
    ASSERT_TRUE(term(1).waitForText("Grant Ownership to who? (? for list) : "));
    term(1).typeLine("?");
    ASSERT_TRUE(term(1).waitForText(" 3 C  CAROL"));
    ASSERT_TRUE(term(1).waitForText("Grant Ownership to who? (? for list) : "));
    term(1).typeLine("zed");
    ASSERT_TRUE(term(1).waitForText("There is no one on that node or by that name."));

    term(1).typeLine("/EXPEL");
    ASSERT_TRUE(term(1).waitForText("Expel which user from this room? (? for list) : "));
    term(1).typeLine("?");
    ASSERT_TRUE(term(1).waitForText(" 2 B  BOB                            LOBBY\n 3 C  CAROL"));
    ASSERT_TRUE(term(1).waitForText("Expel which user from this room? (? for list) : "));
    term(1).type(Enter);
    ASSERT_TRUE(term(1).waitForText("There is no one on that node or by that name."));

    term(1).typeLine("/GRANT bob");
    ASSERT_TRUE(term(1).waitForText("Ownership Transfered."));
    ASSERT_TRUE(term(2).waitForText(
        "*** ANN LEE whispers: \nANN LEE> --- You have been granted ownership of this room."));
    EXPECT_EQ(room("LOBBY")->owner, 2);

    // The powers move at once: the old owner is refused, the new one acts without joining again.
    term(1).typeLine("/EXPEL 3");
    ASSERT_TRUE(term(1).waitForText("You are not the owner of this room."));
    term(1).typeLine("/GRANT 3");
    ASSERT_TRUE(term(1).waitForText("You are not the owner of this room."));
    EXPECT_EQ(room("LOBBY")->owner, 2);
    // The refusing caller is not moved.
    term(3).typeLine("/IGNORE");
    ASSERT_TRUE(term(3).waitForText("--- You will no longer receive whispers."));
    term(2).typeLine("/EXPEL 3");
    ASSERT_TRUE(term(2).waitForText("User Expelled."));
    // A grant to him changes the room file all the same, but he is not told.
    term(2).typeLine("/GRANT 3");
    ASSERT_TRUE(term(2).waitForText("Ownership Transfered."));
    EXPECT_EQ(room("LOBBY")->owner, 3);
    term(2).typeLine("/EXPEL 3");
    ASSERT_TRUE(term(2).waitForText("You are not the owner of this room."));
    // Carol must have dropped those whispers before she takes whispers again: a line node 2 types
    // in the room travels after them, and she sees it once she has handled them.
    term(2).typeLine("after the whispers");
    ASSERT_TRUE(term(3).waitForText("after the whispers"));
    term(3).typeLine("/IGNORE");
    ASSERT_TRUE(term(3).waitForText("--- You will now receive whispers."));
    ASSERT_TRUE(sync(2, 3));
    EXPECT_EQ(term(3).printed().find("expelled"), std::string::npos);
    EXPECT_EQ(term(3).printed().find("granted ownership"), std::string::npos);
    EXPECT_EQ(nodeRecord(3)->room, room("LOBBY")->number);

    // The new owner grants it back at once.
    term(3).typeLine("/GRANT bob");
    ASSERT_TRUE(term(3).waitForText("Ownership Transfered."));
    EXPECT_EQ(room("LOBBY")->owner, 2);
    term(2).typeLine("/EXPEL CAROL");
    ASSERT_TRUE(term(3).waitForText(
        "*** BOB whispers: \n*** You have been expelled from this room by the room owner.\n"
        "*** Entering PUBLIC room."));
    // Node 2's own scan after the expulsion may already find Carol gone, so its notice and
    // "User Expelled." may come in either order.
    ASSERT_TRUE(gbe2e::waitUntil([&] {
        const std::string& shown = term(2).printed();
        return shown.find("User Expelled.") != std::string::npos &&
               shown.find("*** CAROL has left the room.\n*** and entered the PUBLIC room.") !=
                   std::string::npos;
    }));
    EXPECT_EQ(nodeRecord(3)->room, room("PUBLIC")->number);
    EXPECT_EQ(room("LOBBY")->occupants, 2);
}

}  // namespace
}  // namespace chat
