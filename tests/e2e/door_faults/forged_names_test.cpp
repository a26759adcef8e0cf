// A chat name stored with the door's colour and line codes (by an older version or by hand in the
// alias file) arrives on another caller's screen as what it is: one line, every mark visible.
#include "tests/e2e/harness/harness.h"
#include "tests/support/chat_fixture.h"

#include <csignal>
#include <filesystem>

namespace chat {
namespace {

TEST_F(ChatTest, AStoredNameCannotForgeANoticeOnAnotherScreen) {
    startWeaver();
    start(1, "ANN LEE");
    // Black on black, then a forced line break before the notice's own words.
    start(2, "@0@0~X", 3, {}, false);
    ASSERT_TRUE(term(2).waitForText(" minutes.\n"));
    ASSERT_TRUE(term(1).waitForText("*** ?0?0?X has entered the room.\n"));
    EXPECT_NE(term(2).printed().find("Welcome back ?0?0?X..."), std::string::npos);
    const auto at = term(1).screen().find("?0?0?X has entered the room.");
    ASSERT_TRUE(at) << term(1).describe();
    for (int i = 0; i < 6; ++i) {
        const gbe2e::Cell cell = term(1).screen().cell(at->row, at->col + i);
        EXPECT_NE(cell.fg & 7, cell.bg) << "column " << at->col + i;
    }
    // Its lines keep their prefix on one line too.
    term(2).typeLine("hello");
    EXPECT_TRUE(term(1).waitForText("?0?0?X> hello\n"));
}

}  // namespace
}  // namespace chat

namespace chat {
namespace {

// A caller of a BBS whose handle holds the door's codes takes it as his name at the interview;
// his door is killed. The other caller learns of the dropped carrier with the name as it is: one
// line, every mark visible, never a line of its own that passes for a notice.
TEST_F(ChatTest, AForgedHandleOfAKilledDoorCannotForgeItsDropNotice) {
    startWeaver();
    start(1, "ANN LEE");
    // Bob's door runs as under a BBS of today, with his drop files alone.
    std::filesystem::remove(dir.file("USERON.BBS"));
    gbe2e::BbsDropFiles bob;
    bob.node = 2;
    bob.realName = "UNKNOWN";  // the BBS knows only the handle
    bob.handle = "Bob@0@0~*** SYSOP";
    gbe2e::writeBbsDropFiles(dir.file("tmp/2"), bob);
    Door door(dir);
    door.setEnv("GBNET_CHARSET", "cp437");
    door.startBbs({"2"});
    ASSERT_TRUE(door.caller().waitForText("(R/A) [A] : ")) << door.stderrText();
    door.caller().type("r");
    ASSERT_TRUE(door.caller().waitForText("(M/F)?"));
    door.caller().type("m");
    ASSERT_TRUE(door.caller().waitForText(" minutes.\n"));
    ASSERT_TRUE(term(1).waitForText("*** BOB?0?0?*** SYSOP has entered the room.\n"));

    door.signal(SIGKILL);
    ASSERT_EQ(door.waitForExit(), 128 + SIGKILL);
    // Ann's door hears of the dead door from the service.
    ASSERT_TRUE(term(1).waitForText("*** BOB?0?0?*** SYSOP dropped carrier.\n")) << term(1).describe();
    const std::string printed = term(1).printed();
    EXPECT_EQ(printed.find("\n*** SYSOP"), std::string::npos) << printed;
    const auto at = term(1).screen().find("BOB?0?0?*** SYSOP dropped carrier.");
    ASSERT_TRUE(at) << term(1).describe();
    for (int i = 0; i < 17; ++i) {
        const gbe2e::Cell cell = term(1).screen().cell(at->row, at->col + i);
        EXPECT_NE(cell.fg & 7, cell.bg) << "column " << at->col + i;
    }
}

}  // namespace
}  // namespace chat
