// The welcome of a caller whose terminal never answered the character-set question says how to
// switch to UTF-8; one whose terminal answered is not told.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace hinte2e {
namespace {

using gbe2e::BbsDropFiles;
using gbe2e::Door;

using gbe2e::aliasRecord;

// Both callers share one weaver and one directory, and each pass of the loop writes a caller's
// alias record and drop files before starting that caller's door. The text printed up to the
// welcome is then searched for the hint. The doors outlive the loop, so node 1 can still try the
// command the hint names before both callers leave.
TEST(CharsetHint, OnlyTheCallerWhoseTerminalNeverAnsweredIsTold) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir dir;
    gbe2e::Nodeweaver weaver(dir);
    ASSERT_TRUE(weaver.start());
    const char* const hint = "*** If the boxes look wrong, type /UTF8.\n";
    const struct {
        int node;
        const char* name;
        bool answers;
    } callers[] = {{1, "ANN LEE", false}, {2, "BOB RAY", true}};
    // Indexed by node number, so slot 0 stays null.
    std::unique_ptr<Door> doors[3];
    for (const auto& c : callers) {
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(c.node, c.name));
        gbe2e::writeBbsDropFiles(dir.file("tmp/" + std::to_string(c.node)),
                                 BbsDropFiles{.node = c.node, .realName = c.name});
        auto& door = doors[c.node];
        door = std::make_unique<Door>(dir);
        door->config.callerAnswers = c.answers;
        if (c.answers) door->config.callerCharset = gbe2e::Charset::Utf8;
        door->setEnv("GBNET_CHARSET", "auto");
        door->startBbs({std::to_string(c.node)});
        gbe2e::Terminal& term = door->caller();
        ASSERT_TRUE(term.waitForText(" minutes.\n")) << term.describe();
        // Searched only once the minutes line has arrived; an earlier look could miss a hint still
        // on its way. For node 1 answers is false, so told must be true; for node 2 it must be
        // false.
        const bool told = term.printed().find(hint) != std::string::npos;
        EXPECT_EQ(told, !c.answers) << term.describe();
    }
    // The hint's command does what it says.
    doors[1]->caller().typeLine("/UTF8");
    ASSERT_TRUE(doors[1]->caller().waitForText("UTF-8 Characters."));
    for (int node : {1, 2}) {
        doors[node]->caller().typeLine("/BYE");
        EXPECT_EQ(doors[node]->waitForExit(), 15);
    }
}

}  // namespace
}  // namespace hinte2e
