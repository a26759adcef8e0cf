// Flood limits: a caller who sends faster than people type is held to the limit, told once per
// burst, and a paste sent slowly enough goes through whole. The limits here come from the
// configuration file; the setups of these tests (USERON.BBS) have them off without it.
#include <chrono>
#include <thread>

#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

using Clock = std::chrono::steady_clock;

size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

class FloodTest : public ChatTest {
  protected:
    // Ann (node 1) under the limits of `conf`, Bob (node 2) watching.
    void startPair(const std::string& conf) {
        gbe2e::writeFile(dir.file("gabblenet.conf"), conf);
        startWeaver();
        auto limited = [this](Door& door) { door.setEnv("GBNET_CONFIG", dir.file("gabblenet.conf")); };
        start(1, "ANN LEE", 3, {"U0"}, true, limited);
        start(2, "BOB", 3, {"U0"}, true, limited);
        ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    }
    // Ann moves to another room: Bob has handled everything Ann sent before.
    ::testing::AssertionResult bobHasAll() {
        const size_t from = mark(2);
        term(1).typeLine("/JOIN GAMES");
        if (!gbe2e::waitUntil(
                [&] { return since(2, from).find("ANN LEE has left the room") != std::string::npos; }))
            return ::testing::AssertionFailure() << "Bob never heard Ann leave";
        return ::testing::AssertionSuccess();
    }
    // Ann has handled every key typed before: her answer to /TIME is shown.
    ::testing::AssertionResult annDone() {
        const size_t from = mark(1);
        term(1).typeLine("/TIME");
        if (!gbe2e::waitUntil(
                [&] { return since(1, from).find("minute(s) remaining") != std::string::npos; }))
            return ::testing::AssertionFailure() << "Ann never answered /TIME";
        return ::testing::AssertionSuccess();
    }
    double secondsSince(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(FloodTest, FiftyLinesInASecondAreHeldToTheLineLimit) {
    startPair("flood_lines = 5/2\nflood_chars = off\n");
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Activated."));
    const size_t bob = mark(2);
    std::string lines;
    for (int i = 0; i < 50; ++i) lines += "flooding line " + std::to_string(i) + "\r";
    const auto start = Clock::now();
    term(1).type(lines);
    ASSERT_TRUE(annDone());
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(bobHasAll());
    const size_t got = count(since(2, bob), "flooding line");
    // The first five go; after that at most five more in every two seconds the flood lasted.
    EXPECT_GE(got, 5u);
    EXPECT_LE(got, 5u * (size_t(elapsed / 2) + 1)) << "in " << elapsed << " s";
    EXPECT_LT(got, 50u);
    EXPECT_EQ(count(term(1).printed(), "*** Slow down: your last lines were not sent."), 1u);
    EXPECT_EQ(since(2, bob).find("Slow down"), std::string::npos);
}

TEST_F(FloodTest, SlowLinePasteArrivesWhole) {
    startPair("flood_lines = 5/2\nflood_chars = off\n");
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Activated."));
    const size_t bob = mark(2);
    for (int i = 0; i < 8; ++i) {
        term(1).typeLine("pasted line " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(bobHasAll());
    EXPECT_EQ(count(since(2, bob), "pasted line"), 8u) << since(2, bob);
    EXPECT_EQ(term(1).printed().find("Slow down"), std::string::npos);
}

TEST_F(FloodTest, PasteOf300KilobytesInCharacterModeIsHeldToTheKeyLimit) {
    startPair("flood_lines = off\nflood_chars = 40/400\n");
    const size_t bob = mark(2);
    std::string paste;
    while (paste.size() < 300 * 1024) paste += "qqqqqqqqq ";
    const auto start = Clock::now();
    term(1).type(paste);
    // Time for the limit to let an Enter through again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    term(1).type(Enter);
    ASSERT_TRUE(annDone());
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(bobHasAll());
    const size_t got = count(since(2, bob), "q");
    EXPECT_GE(got, 300u);  // the burst (less its blanks) went
    EXPECT_LE(got, size_t(400 + 40 * (elapsed + 1))) << "in " << elapsed << " s";
    EXPECT_EQ(count(term(1).printed(), "*** Slow down: your last lines were not sent."), 1u);
}

TEST_F(FloodTest, SlowCharacterPasteArrivesWhole) {
    startPair("flood_lines = off\nflood_chars = 40/400\n");
    const size_t bob = mark(2);
    std::string chunk;
    while (chunk.size() < 100) chunk += "zzzz ";
    for (int i = 0; i < 6; ++i) {
        term(1).type(chunk);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    term(1).type(Enter);
    ASSERT_TRUE(annDone());
    ASSERT_TRUE(bobHasAll());
    EXPECT_EQ(count(since(2, bob), "z"), 6u * 80u);
    EXPECT_EQ(term(1).printed().find("Slow down"), std::string::npos);
}

// Without the configuration's keys, the setups of these tests keep every paste whole.
TEST_F(FloodTest, OffWithoutConfiguration) {
    startPair("");
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("--- Line Chat Activated."));
    const size_t bob = mark(2);
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "unlimited line " + std::to_string(i) + "\r";
    term(1).type(lines);
    ASSERT_TRUE(annDone());
    ASSERT_TRUE(bobHasAll());
    EXPECT_EQ(count(since(2, bob), "unlimited line"), 30u);
    EXPECT_EQ(term(1).printed().find("Slow down"), std::string::npos);
}

}  // namespace
}  // namespace chat
