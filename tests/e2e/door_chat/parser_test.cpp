// The command parser seen by a caller: the menu, help, unknown words and the small commands.
#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

TEST_F(ChatTest, MenuAndHelpWithAndWithoutTheirFiles) {
    start(1, "ANN LEE", 3, {"U0"});
    term(1).typeLine("/");
    ASSERT_TRUE(term(1).waitForText("Unable to find menu, please notify sysop.  /X exits Gabblenet!"));
    term(1).typeLine("/?");
    ASSERT_TRUE(term(1).waitForText("Unable to find menu"));
    term(1).typeLine("/HELP");
    ASSERT_TRUE(term(1).waitForText("Sorry, no extra help available.  Try /? for a list of commands."));
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return gbe2e::readFile(dir.file("GBNT!LOG.GBD")).find("No GBNT!MNU") != std::string::npos; }));

    gbe2e::writeDisplayFile(dir.path(), "GBNT!MNU", "ASC", "-- our menu --\n");
    gbe2e::writeDisplayFile(dir.path(), "GBNT!HLP", "ASC", "-- our help --\n");
    term(1).typeLine("/");
    ASSERT_TRUE(term(1).waitForText("-- our menu --"));
    term(1).typeLine("/h");
    ASSERT_TRUE(term(1).waitForText("-- our help --"));
}

TEST_F(ChatTest, UnknownWordsAndSmallCommands) {
    // The caller's terminal understands AVATAR as well as ANSI.
    start(1, "ANN LEE", 3, {"U0"}, true,
          [](Door& d) { d.config.callerEmulation = gbe2e::Emulation::Avatar; });
    term(1).typeLine("/xyz abc");
    ASSERT_TRUE(term(1).waitForText("*** Unknown Command \"XYZ\", Enter /? for help."));
    term(1).typeLine("/   LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Activated."));
    term(1).typeLine("/LI");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Disabled."));
    term(1).typeLine("/PR");
    ASSERT_TRUE(term(1).waitForText("*** No Names."));
    term(1).typeLine("/PROMPT");
    ASSERT_TRUE(term(1).waitForText("*** Short Names."));
    term(1).typeLine("/T");
    ASSERT_TRUE(term(1).waitForText("*** "));
    ASSERT_TRUE(term(1).waitForText(":"));
    ASSERT_TRUE(term(1).waitForText("\n*** "));
    ASSERT_TRUE(term(1).waitForText(" minute(s) remaining."));

    // Colours: ANSI (A1) -> AVATAR -> none; the message is sent in the new mode.
    term(1).typeLine("/COLORS");
    ASSERT_TRUE(term(1).waitForRaw("\x16\x01"));  // AVATAR attribute
    ASSERT_TRUE(term(1).waitForText("AVATAR Color Codes."));
    term(1).typeLine("/C");
    ASSERT_TRUE(term(1).waitForText("No Color Codes."));
    term(1).skipOutput();
    term(1).typeLine("/xyz");
    ASSERT_TRUE(term(1).waitForText("Unknown Command"));
    EXPECT_EQ(term(1).rawSinceMatch().find('\x1b'), std::string::npos);
    EXPECT_EQ(term(1).rawSinceMatch().find('\x16'), std::string::npos);
    term(1).typeLine("/C");
    ASSERT_TRUE(term(1).waitForRaw("\x1b["));
    ASSERT_TRUE(term(1).waitForText("ANSI Color Codes."));

    term(1).typeLine("/QUIT");
    EXPECT_EQ(callers.at(1).door->waitForExit(), 15);
}

TEST_F(ChatTest, AbbreviationsRunTheFirstCommandTheyBegin) {
    start(1, "ANN LEE", 3, {"U0"});
    gbe2e::Terminal& t = term(1);
    // E is EDIT (before EXIT and EXPEL): the settings editor, left with Q.
    t.typeLine("/E");
    ASSERT_TRUE(t.waitForText("--- Current Settings"));
    ASSERT_TRUE(t.waitForText("Change Which (N,S,A or Quit) : "));
    t.type("Q");
    ASSERT_TRUE(t.waitForText("Quitting..."));
    // EXP is EXPEL; PUBLIC has no owner.
    t.typeLine("/EXP");
    ASSERT_TRUE(t.waitForText("You are not the owner of this room."));
    // L is LINE (before LIST and LISTCONF).
    t.typeLine("/L");
    ASSERT_TRUE(t.waitForText("--- Line Chat Activated."));
    t.typeLine("/L");
    ASSERT_TRUE(t.waitForText("--- Line Chat Disabled."));
    // lis is LIST and listc LISTCONF once upper-cased: the two lists share their heading and
    // differ in its colour (yellow for everyone in the door, light cyan for this room).
    t.typeLine("/lis");
    ASSERT_TRUE(t.waitForRaw("\x1b[0;1;33mList of Users in Gabblenet!\r\n"));
    ASSERT_TRUE(t.waitForText(" ANN LEE"));
    t.typeLine("/listc");
    ASSERT_TRUE(t.waitForRaw("\x1b[0;1;36mList of Users in Gabblenet!\r\n"));
    ASSERT_TRUE(t.waitForText(" ANN LEE"));
    // P is PAGE (before PROMPT): the users online, then the node prompt; Enter gives up.
    t.typeLine("/P");
    ASSERT_TRUE(t.waitForText("List of Users Online"));
    ASSERT_TRUE(t.waitForText("Page Which Node# [1-1] (ENTER aborts) : "));
    t.type(Enter);
    ASSERT_TRUE(t.waitForText("Aborted..."));
    t.typeLine("/PR");
    ASSERT_TRUE(t.waitForText("*** No Names."));
    // EX is EXIT.
    t.typeLine("/EX");
    ASSERT_TRUE(t.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(callers.at(1).door->waitForExit(), 15);
}

TEST_F(ChatTest, OnlineAndPageRefusedInNonBbsMode) {
    gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, "ANN LEE", 3));
    Door door(dir);
    door.startLocal({"N1", "&ann_lee"});
    ASSERT_TRUE(door.caller().waitForText("Welcome back ANN LEE"));
    door.caller().typeLine("/ONLINE");
    ASSERT_TRUE(door.caller().waitForText("--- not available in non-bbs mode."));
    door.caller().typeLine("/PAGE 2");
    ASSERT_TRUE(door.caller().waitForText("--- not available in non-bbs mode."));
    door.caller().typeLine("/X");
    EXPECT_EQ(door.waitForExit(), 15);
}

}  // namespace
}  // namespace chat
