// A door killed outright on a linked board, with nobody coming or going: the other board hears
// the dropped carrier and no longer lists the caller.
#include <unistd.h>

#include "tests/e2e/link/boards.h"

namespace {

constexpr gbe2e::Millis ACROSS{30000};

TEST(KilledDoorOnALinkedBoard, IsToldToTheOtherBoardWithoutAnArrival) {
    if (access(linke2e::NGIRCD, X_OK) != 0) GTEST_SKIP() << "ngircd is not installed";
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net{tmp.path()};
    linke2e::Board alpha{"ALPHA"}, beta{"BETA"};
    net.start();
    ASSERT_TRUE(alpha.start(net.a.port));
    ASSERT_TRUE(beta.start(net.b.port));
    alpha.caller(1, "ANN");
    linke2e::BoardCaller& dee = alpha.caller(2, "DEE");
    beta.caller(1, "ZED");
    ASSERT_TRUE(beta.listsRemote("PUBLIC", "DEE@ALPHA"));
    ASSERT_TRUE(alpha.term(1).waitForText("*** DEE has entered the room."));

    dee.door->process().kill();
    dee.door->process().waitForExit();
    EXPECT_TRUE(alpha.term(1).waitForText("*** DEE dropped carrier."));
    EXPECT_TRUE(beta.term(1).waitForText("*** DEE@ALPHA dropped carrier.", ACROSS))
        << beta.term(1).describe();
    // Listed no more: the first list is whole once the second one begins.
    const size_t from = beta.term(1).printed().size();
    beta.term(1).typeLine("/BOARDS");
    ASSERT_TRUE(beta.term(1).waitForText("ANN@ALPHA", ACROSS));
    beta.term(1).typeLine("/BOARDS");
    ASSERT_TRUE(beta.term(1).waitForText("*** In this room on the other boards:", ACROSS));
    EXPECT_EQ(beta.term(1).printed().find("DEE@ALPHA\n", from), std::string::npos) << beta.term(1).describe();
}

}  // namespace
