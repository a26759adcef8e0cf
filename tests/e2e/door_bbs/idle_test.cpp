// The idle time-out under a BBS of today: a caller who sends nothing is warned, then put out as
// the time limit puts callers out, and the others are told with the time-out notice; one who
// types stays.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace idlee2e {
namespace {

using gbe2e::BbsDropFiles;
using gbe2e::Door;

using gbe2e::aliasRecord;

TEST(IdleTimeOut, ASilentCallerIsWarnedThenPutOutAndTheOthersAreTold) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir dir;
    gbe2e::Nodeweaver weaver(dir);
    ASSERT_TRUE(weaver.start());
    // Ann's door puts out after one minute of silence; Bob's has the time-out off.
    gbe2e::writeFile(dir.file("idle.conf"), "idle_minutes = 1   # the shortest\n");
    gbe2e::writeFile(dir.file("awake.conf"), "idle_minutes = 0\n");
    std::unique_ptr<Door> doors[3];
    const char* names[3] = {"", "Ann Lee", "Bob Ray"};
    for (int node : {2, 1}) {
        std::string upper = names[node];
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(node, upper));
        gbe2e::writeBbsDropFiles(dir.file("tmp/" + std::to_string(node)),
                                 BbsDropFiles{.node = node, .realName = names[node], .minutes = 60});
        doors[node] = std::make_unique<Door>(dir);
        doors[node]->setEnv("GBNET_CHARSET", "cp437");
        doors[node]->setEnv("GBNET_CONFIG", dir.file(node == 1 ? "idle.conf" : "awake.conf"));
        doors[node]->startBbs({std::to_string(node)});
        ASSERT_TRUE(doors[node]->caller().waitForText(" minutes.\n")) << doors[node]->caller().describe();
    }
    gbe2e::Terminal& ann = doors[1]->caller();
    gbe2e::Terminal& bob = doors[2]->caller();
    ASSERT_TRUE(bob.waitForText("*** ANN LEE has entered the room."));
    // With one minute the warning comes at once; a key starts the count again.
    ASSERT_TRUE(ann.waitForText("*** You will be put out in one minute if you send nothing."));
    ann.typeLine("still here");
    ASSERT_TRUE(bob.waitForText("still here"));
    ASSERT_TRUE(ann.waitForText("*** You will be put out in one minute if you send nothing."));
    ASSERT_TRUE(
        ann.waitForText("*** Sorry, you have sent nothing for too long: you are put out of this door.",
                        std::chrono::seconds(120)))
        << ann.describe();
    ASSERT_TRUE(bob.waitForText("*** ANN LEE has ran out of time."));
    EXPECT_EQ(doors[1]->waitForExit(), 15);
    EXPECT_FALSE(gbe2e::activeNode(dir.file("GBNT!USR.GBD"), 1).has_value());
    // Bob, silent as long, is still in.
    bob.typeLine("/BYE");
    EXPECT_EQ(doors[2]->waitForExit(), 15);
    EXPECT_EQ(bob.printed().find("put out"), std::string::npos) << bob.describe();
}

}  // namespace
}  // namespace idlee2e
