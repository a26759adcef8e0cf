// The sample questionnaire, interview text and answer template work together:
// compiled with the real GBNT!QST, asked by a real door, shown by /LOOK.

#include "profile_e2e.h"

namespace profile {
namespace {

std::string sample(const char* name) { return readFile(std::string(GBNET_SOURCE_DIR) + "/samples/" + name); }

TEST(Samples, InterviewAndTemplateFitTheSampleQuestionnaire) {
    TempDir dir;
    for (const char* name : {"GBNT!QST.TXT", "GBNT!ASK.TXT", "GBNT!SHW.TXT"}) {
        std::string text = sample(name);
        ASSERT_FALSE(text.empty()) << name;
        writeFile(dir.file(name), text);
    }
    {
        ProcessSpec job;
        job.program = std::string(GBNET_BIN_DIR) + "/GBNT!QST";
        job.unsetEnv = {"G!NODE", "G!EXE"};
        job.env = {{"G_NODE", dir.path() + "/"}, {"G_EXE", dir.path() + "/"}};
        Process compiler(job);
        ASSERT_EQ(compiler.waitForExit(), 0);
    }
    ASSERT_TRUE(fileExists(dir.file("GBNT!QST.DAT")));

    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    auto door = startNode(dir, 2, {"Q"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("(R/A) [A] : "));
    caller.type("r");
    ASSERT_TRUE(caller.waitForText("Are you Male or Female (M/F)?"));
    caller.type("m");
    // The interview text starts on a line of its own, after the echoed letter.
    ASSERT_TRUE(caller.waitForText("-> M\nPlease tell the other callers a little about yourself."));
    for (const char* answer : {"42", "springfield", "amiga 500", "usr courier", "chess and chat"}) {
        ASSERT_TRUE(caller.waitForText("-> ")) << answer;
        caller.typeLine(answer);
    }
    ASSERT_TRUE(caller.waitForText("Thank You..."));
    ASSERT_TRUE(chatRuns(caller));
    // Every reference of the interview names a field of the questionnaire.
    EXPECT_EQ(door->sysop().screen().text().find("Undefined"), std::string::npos)
        << door->sysop().screen().text();

    caller.typeLine("/LOOK 2");
    ASSERT_TRUE(caller.waitForText("  Sex      : M\n"));
    ASSERT_TRUE(caller.waitForText("  Age      : 42 \n"));
    ASSERT_TRUE(caller.waitForText("  From     : SPRINGFIELD" + std::string(25 - 11, ' ') + "\n"));
    ASSERT_TRUE(caller.waitForText("  Computer : AMIGA 500" + std::string(30 - 9, ' ') + "\n"));
    ASSERT_TRUE(caller.waitForText("  Modem    : USR COURIER" + std::string(20 - 11, ' ') + "\n"));
    ASSERT_TRUE(caller.waitForText("  Hobbies  : CHESS AND CHAT"));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_EQ(door->sysop().screen().text().find("Undefined"), std::string::npos);
}

}  // namespace
}  // namespace profile
