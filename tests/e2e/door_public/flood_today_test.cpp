// A door a BBS of today started (the node number as its argument) holds a flooder without any
// configuration: the flood limits are on for these launch forms.
#include <chrono>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

using gbe2e::aliasRecord;

// Counts matches that don't overlap, since each search resumes just past the last match. The word
// must not be empty, or the search would never advance.
size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

TEST(FloodToday, OnWithoutConfigurationForABbsOfToday) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir dir;
    gbe2e::Nodeweaver weaver(dir);
    ASSERT_TRUE(weaver.start());
    std::unique_ptr<gbe2e::Door> doors[3];
    // Slot 0 is a filler, so that a node number indexes both arrays directly.
    const char* names[3] = {"", "Ann Lee", "Bob Ray"};
    for (int n = 1; n <= 2; ++n) {
        std::string upper = names[n];
        // The cast keeps the argument in the range toupper accepts, where char is signed.
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(n - 1, upper));
        gbe2e::BbsDropFiles d;
        d.node = n;
        d.realName = names[n];
        d.handle = names[n];
        gbe2e::writeBbsDropFiles(dir.file("tmp/" + std::to_string(n)), d);
        doors[n] = std::make_unique<gbe2e::Door>(dir);
        doors[n]->setEnv("GBNET_CHARSET", "cp437");
        doors[n]->startBbs({std::to_string(n)});
        ASSERT_TRUE(doors[n]->caller().waitForText(" minutes.\n"));
    }
    gbe2e::Terminal& ann = doors[1]->caller();
    gbe2e::Terminal& bob = doors[2]->caller();
    ASSERT_TRUE(ann.waitForText("BOB RAY"));
    ann.typeLine("/LINE");
    ASSERT_TRUE(ann.waitForText("--- Line Chat Activated."));
    // Bob's output is counted from here on, after Ann's mode change has been confirmed.
    const size_t from = bob.printed().size();
    std::string lines;
    for (int i = 0; i < 50; ++i) lines += "flooding line " + std::to_string(i) + "\r";
    const auto start = Clock::now();
    ann.type(lines);
    // Typed behind the flood, so its answer shows that all fifty lines were handled and the
    // elapsed time covers them.
    ann.typeLine("/TIME");
    ASSERT_TRUE(ann.waitForText("minute(s) remaining"));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ann.typeLine("/JOIN GAMES");
    // Ann's departure follows her lines, so once Bob sees it his count is final.
    ASSERT_TRUE(bob.waitForText("ANN LEE has left the room"));
    const size_t got = count(bob.printed().substr(from), "flooding line");
    EXPECT_GE(got, 5u);
    // The division is cut to whole two-second spans: 3 seconds gives 1, plus the opening one, so
    // at most 10 lines.
    EXPECT_LE(got, 5u * (size_t(elapsed / 2) + 1)) << "in " << elapsed << " s";
    EXPECT_EQ(count(ann.printed(), "*** Slow down: your last lines were not sent."), 1u);
}

}  // namespace
