// A silent partition between a board's link and its server: a relay between them stopped with
// SIGSTOP neither closes the connection nor passes a packet. The link's own PING finds no answer:
// the board's callers are told once that the other boards are out of reach, within 90 s; once the
// relay runs again the link comes back as after a restart, and what a caller said in between
// reaches the other board, marked late.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/wait.h"
#include "tests/e2e/link/boards.h"

namespace {

// What the link's liveness rule allows for a silent path: a PING after 30 s of quiet, given up
// 30 s later; the rest is for a loaded machine.
constexpr gbe2e::Millis TOLD_WITHIN{90000};
constexpr gbe2e::Millis RECONNECT_WAIT{90000};
constexpr gbe2e::Millis ACROSS{30000};

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// ALPHA's link reaches server a through the relay; BETA's link is on server b. ANN (line mode)
// on ALPHA, ZED (line mode) on BETA, both in PUBLIC.
class SilentPartition : public ::testing::Test {
  protected:
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net{tmp.path()};
    linke2e::Board alpha{"ALPHA"}, beta{"BETA"};
    std::unique_ptr<gbe2e::Process> relay;

    void SetUp() override {
        if (access(linke2e::NGIRCD, X_OK) != 0) GTEST_SKIP() << "ngircd is not installed";
        if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
        net.start();
        const int relayPort = linke2e::freePort();
        gbe2e::ProcessSpec job;
        job.program = TCP_PROXY;
        job.args = {std::to_string(relayPort), std::to_string(net.a.port)};
        relay = std::make_unique<gbe2e::Process>(job);
        ASSERT_TRUE(alpha.start(relayPort));
        ASSERT_TRUE(beta.start(net.b.port));
        alpha.caller(1, "ANN", {"L"});
        beta.caller(1, "ZED", {"L"});
        ASSERT_TRUE(alpha.listsRemote("PUBLIC", "ZED@BETA"));
        ASSERT_TRUE(beta.listsRemote("PUBLIC", "ANN@ALPHA"));
    }
    void TearDown() override {
        if (relay) relay->signal(SIGCONT);
    }
    gbe2e::Terminal& ann() { return alpha.term(1); }
    gbe2e::Terminal& zed() { return beta.term(1); }
};

TEST_F(SilentPartition, IsToldWithinNinetySecondsAndHealsWithNothingLost) {
    relay->signal(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    ann().typeLine("said while the path is stopped");
    EXPECT_TRUE(ann().waitForText("*** The other boards are out of reach.", TOLD_WITHIN))
        << ann().describe() << alpha.linkStderr();
    const auto told = std::chrono::steady_clock::now();
    std::printf("[ figures ] silent path told after %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(told - stopped).count());
    EXPECT_NE(alpha.linkStderr().find("no answer from the server for "), std::string::npos)
        << alpha.linkStderr();
    ann().typeLine("said while out of reach");

    relay->signal(SIGCONT);
    EXPECT_TRUE(ann().waitForText("*** The other boards can be reached again.", RECONNECT_WAIT))
        << ann().describe() << alpha.linkStderr();
    // Both lines reach ZED, oldest first, each marked with how late it is.
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA> (", ACROSS)) << zed().describe() << alpha.linkStderr();
    EXPECT_TRUE(zed().waitForText(" s late) said while the path is stopped", ACROSS)) << zed().describe();
    EXPECT_TRUE(zed().waitForText(" s late) said while out of reach", ACROSS)) << zed().describe();
    // The link goes on as before.
    ann().typeLine("back to normal");
    EXPECT_TRUE(zed().waitForText("ANN@ALPHA> back to normal", ACROSS)) << zed().describe();
    zed().typeLine("heard you");
    EXPECT_TRUE(ann().waitForText("ZED@BETA> heard you", ACROSS)) << ann().describe();
    EXPECT_EQ(count(ann().printed(), "out of reach."), 1u) << ann().describe();
    EXPECT_EQ(count(ann().printed(), "can be reached again"), 1u) << ann().describe();
}

}  // namespace
