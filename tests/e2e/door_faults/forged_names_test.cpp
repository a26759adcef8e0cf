// A chat name stored with the door's colour and line codes (by an older version or by hand in the
// alias file) arrives on another caller's screen as what it is: one line, every mark visible.
#include "tests/e2e/harness/harness.h"
#include "tests/support/chat_fixture.h"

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
