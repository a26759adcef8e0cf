// A door killed outright on a linked board, with nobody coming or going: the other board hears
// the dropped carrier and no longer lists the caller, whether another door of the board is there
// to clear the dead one's record or the killed caller was the board's only one (the link then
// learns it from nodeweaver's word that the node is gone).
#include <unistd.h>

#include "tests/e2e/link/boards.h"

namespace {

constexpr gbe2e::Millis ACROSS{30000};

class KilledDoorOnALinkedBoard : public ::testing::TestWithParam<bool> {};

TEST_P(KilledDoorOnALinkedBoard, IsToldToTheOtherBoardWithoutAnArrival) {
    if (access(linke2e::NGIRCD, X_OK) != 0) GTEST_SKIP() << "ngircd is not installed";
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    const bool anotherCaller = GetParam();
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net{tmp.path()};
    linke2e::Board alpha{"ALPHA"}, beta{"BETA"};
    net.start();
    ASSERT_TRUE(alpha.start(net.a.port));
    ASSERT_TRUE(beta.start(net.b.port));
    if (anotherCaller) alpha.caller(1, "ANN");
    linke2e::BoardCaller& dee = alpha.caller(2, "DEE");
    beta.caller(1, "ZED");
    ASSERT_TRUE(beta.listsRemote("PUBLIC", "DEE@ALPHA"));
    if (anotherCaller) {
        ASSERT_TRUE(alpha.term(1).waitForText("*** DEE has entered the room."));
    }

    dee.door->process().kill();
    dee.door->process().waitForExit();
    if (anotherCaller) {
        EXPECT_TRUE(alpha.term(1).waitForText("*** DEE dropped carrier."));
    }
    EXPECT_TRUE(beta.term(1).waitForText("*** DEE@ALPHA dropped carrier.", ACROSS))
        << beta.term(1).describe();
    // Listed no more: the first list is whole once the second one begins.
    const size_t from = beta.term(1).printed().size();
    beta.term(1).typeLine("/BOARDS");
    if (!anotherCaller) {
        EXPECT_TRUE(beta.term(1).waitForText("*** Nobody is in this room on the other boards.", ACROSS))
            << beta.term(1).describe();
        return;
    }
    ASSERT_TRUE(beta.term(1).waitForText("ANN@ALPHA", ACROSS));
    beta.term(1).typeLine("/BOARDS");
    ASSERT_TRUE(beta.term(1).waitForText("*** In this room on the other boards:", ACROSS));
    EXPECT_EQ(beta.term(1).printed().find("DEE@ALPHA\n", from), std::string::npos) << beta.term(1).describe();
}

INSTANTIATE_TEST_SUITE_P(, KilledDoorOnALinkedBoard, ::testing::Values(true, false), [](const auto& info) {
    return info.param ? "WithAnotherCaller" : "AsTheOnlyCaller";
});

}  // namespace
