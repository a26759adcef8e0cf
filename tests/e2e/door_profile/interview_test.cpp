// The first-time interview and the returning caller, with real door processes.

#include "profile_e2e.h"

namespace profile {
namespace {

TEST(Interview, NewCallerChoosesAnAliasAndTheRecordIsAppended) {
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    writeFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, "MARY JONES", "MJ", 'F', 1));
    // Option M2 is what the new record's promptMode is compared with below.
    auto door = startNode(dir, 2, {"M2"}, false);
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("Hello, this is your first time to use Gabblenet!."));
    ASSERT_TRUE(caller.waitForText("Use your (R)eal name, JOHN SMITH, or an (A)lias (R/A) [A] : "));
    // Enter takes the default shown in brackets, here the alias. Further down it likewise stands
    // for Yes at the confirmation and for Male at the last question.
    caller.type(key::Enter);
    ASSERT_TRUE(caller.waitForText("Please enter the name you would like to use."));
    // An empty name is asked for again.
    caller.typeLine("");
    ASSERT_TRUE(caller.waitForText("Please enter the name you would like to use."));
    // N at the confirmation asks for the name again.
    caller.typeLine("joe");
    ASSERT_TRUE(caller.waitForText("Is JOE correct (Y/n)? "));
    caller.type("n");
    ASSERT_TRUE(caller.waitForText("Please enter the name you would like to use."));
    caller.typeLine("jojo");
    ASSERT_TRUE(caller.waitForText("Is JOJO correct (Y/n)? "));
    caller.type(key::Enter);
    ASSERT_TRUE(caller.waitForText("Are you Male or Female (M/F)?"));
    caller.type(key::Enter);
    ASSERT_TRUE(caller.waitForText("You can change your answers later by using the /EDIT command."));
    ASSERT_TRUE(chatRuns(caller));
    // The file is read while the door is still running, so the record must be written by the time
    // the chat starts, not at exit.
    std::vector<AliasView> list = readAliases(dir.file("GBNT!ALS.GBD"));
    ASSERT_EQ(list.size(), 2u);
    // Records are numbered from 0, so the one appended after MARY JONES gets 1.
    EXPECT_EQ(list[1].number, 1);
    EXPECT_EQ(list[1].realName, "JOHN SMITH");
    EXPECT_EQ(list[1].alias, "JOJO");
    EXPECT_EQ(list[1].sex, 'M');
    EXPECT_EQ(list[1].promptMode, 2);
    auto own = activeNode(dir.file("GBNT!USR.GBD"), 2);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->name, "JOJO");
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST(Interview, NewCallerTakesTheRealName) {
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{3, {.name = "Ann Lee"}}});
    // No alias file exists yet, so the door has to create it and the record gets number 0.
    auto door = startNode(dir, 3, {}, false);
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("(R/A) [A] : "));
    // The real name needs neither typing nor confirming: the next question is already the one
    // about the sex.
    caller.type("r");
    ASSERT_TRUE(caller.waitForText("Are you Male or Female (M/F)?"));
    caller.type("f");
    ASSERT_TRUE(caller.waitForText("/EDIT"));
    ASSERT_TRUE(chatRuns(caller));
    std::vector<AliasView> list = readAliases(dir.file("GBNT!ALS.GBD"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].number, 0);
    EXPECT_EQ(list[0].alias, "ANN LEE");
    EXPECT_EQ(list[0].sex, 'F');
    // No option M was given, so 3 is the default mode.
    EXPECT_EQ(list[0].promptMode, 3);
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST(Interview, ReturningCallerIsGreetedAndKeepsTheStoredPromptMode) {
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    // The caller's record is the last one of the file.
    writeFile(dir.file("GBNT!ALS.GBD"),
              aliasRecord(0, "MARY JONES", "MJ", 'F', 1) + aliasRecord(1, "JOHN SMITH", "JOJO", 'M', 1));
    // M3 differs from the stored mode 1 on purpose; with equal values the check at the end could
    // not tell which of the two was kept.
    auto door = startNode(dir, 2, {"M3"}, false);
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("Welcome back JOJO..."));
    ASSERT_TRUE(chatRuns(caller));
    EXPECT_EQ(caller.printed().find("first time"), std::string::npos);
    EXPECT_EQ(activeNode(dir.file("GBNT!USR.GBD"), 2)->name, "JOJO");
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    // The mode in force at the end (the stored one, not option M) is written back.
    std::vector<AliasView> list = readAliases(dir.file("GBNT!ALS.GBD"));
    // A returning caller's record is updated in place, so the count stays at two.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].promptMode, 1);
}

TEST(Interview, LongNameIsMatchedOnItsFirst35Characters) {
    TempDir dir;
    const std::string name = "BARTHOLOMEW MONTGOMERY-FITZWILLIAMS";  // 35 characters
    // Guards the premise: a shorter name would not fill the field, and the test would no longer
    // reach the limit.
    ASSERT_EQ(name.size(), 35u);
    // Remote Access's length byte claims more than the field holds.
    std::string record = useronRecord({.name = name}, 1);
    // The first byte of the record is the length of the name. With 40 here, a door that believed
    // it would take five bytes past the 35 of the name, fail to find BART's record and start the
    // interview.
    record[0] = char(40);
    writeFile(dir.file("USERON.BBS"), record);
    writeFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, name, "BART", 'M', 3));
    auto door = startNode(dir, 1, {}, false);
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("Welcome back BART..."));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    // A second record would mean that the caller was taken for a new one.
    EXPECT_EQ(readAliases(dir.file("GBNT!ALS.GBD")).size(), 1u);
}

TEST(Interview, CarrierLostDuringTheInterviewWritesNoRecord) {
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    writeFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, "MARY JONES", "MJ", 'F', 1));
    auto door = startNode(dir, 2, {}, false);
    // The hang-up comes at the first question, before anything has been answered.
    ASSERT_TRUE(door->caller().waitForText("(R/A) [A] : "));
    door->caller().hangUp();
    EXPECT_EQ(door->waitForExit(), 15);
    std::vector<AliasView> list = readAliases(dir.file("GBNT!ALS.GBD"));
    // Count and contents are both checked, so neither an appended record nor an overwritten one
    // goes unnoticed.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].alias, "MJ");
    EXPECT_EQ(list[0].realName, "MARY JONES");
}

}  // namespace
}  // namespace profile
