// /IGNORE NAME@BOARD: a caller of a linked board is ignored like one of this board's: his lines,
// actions and whispers.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/wait.h"
#include "tests/e2e/link/boards.h"

namespace {

// The longer wait for text that has to cross from one board to the other.
constexpr gbe2e::Millis ACROSS{30000};

TEST(IgnoreAcrossBoards, RemoteCallerIsUnseenByTheOneWhoIgnoresHim) {
    if (access(linke2e::NGIRCD, X_OK) != 0) GTEST_SKIP() << "ngircd is not installed";
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net{tmp.path()};
    linke2e::Board alpha{"ALPHA"}, beta{"BETA"};
    net.start();
    ASSERT_TRUE(alpha.start(net.a.port));
    ASSERT_TRUE(beta.start(net.b.port));
    alpha.caller(1, "ANN", {"L"});
    alpha.caller(2, "AL");
    beta.caller(1, "ZED", {"L"});
    beta.caller(2, "YAN");
    // Both sides must list each other's callers before the names are used; otherwise a later
    // silence could merely mean that the link was not up yet.
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "ZED@BETA"));
    ASSERT_TRUE(alpha.listsRemote("PUBLIC", "YAN@BETA"));
    ASSERT_TRUE(beta.listsRemote("PUBLIC", "ANN@ALPHA"));
    gbe2e::Terminal& ann = alpha.term(1);
    gbe2e::Terminal& al = alpha.term(2);
    gbe2e::Terminal& zed = beta.term(1);
    gbe2e::Terminal& yan = beta.term(2);

    // Typed in small letters but confirmed in capitals, so the case of the name does not matter.
    ann.typeLine("/IGNORE zed@beta");
    ASSERT_TRUE(ann.waitForText("--- You are now ignoring ZED@BETA."));
    al.typeLine("/IGNORE YAN@BETA");
    ASSERT_TRUE(al.waitForText("--- You are now ignoring YAN@BETA."));
    // Marks taken after both confirmations, so the final checks look only at what arrives once
    // ignoring is in force.
    const size_t annFrom = ann.printed().size();
    const size_t alFrom = al.printed().size();

    // The pairs are crossed: Ann ignores Zed and Al ignores Yan. Each remote caller's line must
    // therefore show up at the one who does not ignore him, which proves that it crossed the link.
    zed.typeLine("zed is unseen by ann");
    zed.typeLine("/WAVE");
    yan.typeLine("yan is unseen by al");
    yan.typeLine("/WHISPER AL@ALPHA a whisper unseen by al");
    ASSERT_TRUE(al.waitForText("ZED@BETA> zed is unseen by ann", ACROSS)) << al.describe();
    ASSERT_TRUE(al.waitForText("[BETA] ZED waves at everyone.", ACROSS)) << al.describe();
    ASSERT_TRUE(ann.waitForText("YAN@BETA> yan is unseen by al", ACROSS)) << ann.describe();
    // The sender gets the usual confirmation although Al ignores him.
    ASSERT_TRUE(yan.waitForText("--- Whispered to AL@ALPHA.", ACROSS)) << yan.describe();
    // Their moves are still told: each one's leave comes after his words.
    zed.typeLine("/JOIN GAMES");
    yan.typeLine("/JOIN GAMES");
    ASSERT_TRUE(ann.waitForText("*** ZED@BETA has left the room.", ACROSS)) << ann.describe();
    ASSERT_TRUE(al.waitForText("*** YAN@BETA has left the room.", ACROSS)) << al.describe();
    // The departures have been seen by now, so these texts hold whatever came through before them,
    // and a missing line was really held back.
    const std::string annSaw = ann.printed().substr(annFrom);
    const std::string alSaw = al.printed().substr(alFrom);
    EXPECT_EQ(annSaw.find("zed is unseen"), std::string::npos) << annSaw;
    EXPECT_EQ(annSaw.find("ZED waves"), std::string::npos) << annSaw;
    EXPECT_EQ(alSaw.find("yan is unseen"), std::string::npos) << alSaw;
    EXPECT_EQ(alSaw.find("whisper unseen"), std::string::npos) << alSaw;
}

}  // namespace
