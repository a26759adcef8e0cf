// /LOOK: another caller's answers through GBNT!SHW.TXT, with a real door.

#include "profile_e2e.h"

namespace profile {
namespace {

// NAME 41 + SEX 2 + AGE 4 + CITY 26: 73 bytes a caller.
const std::vector<FieldDef> kFields = {{"AGE", 3}, {"CITY", 25}};

std::string answers(const std::string& name, char sex, const std::string& age, const std::string& city) {
    std::string b(73, '\0');
    b.replace(0, name.size(), name);
    b[41] = sex;
    b.replace(43, age.size(), age);
    b.replace(47, city.size(), city);
    return b;
}

class Look : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<RunningNodes> maryRuns;  // MARY's door
    std::unique_ptr<Door> door;

    // JOHN on node 1 with the questionnaire on; MARY is in the door on node 2.
    void start(const std::string& aliasFile, const std::string& answersFile,
               const std::vector<std::string>& shw) {
        writeUseron(dir.file("USERON.BBS"), {{1, {.name = "John Smith"}}, {2, {.name = "Mary Jones"}}});
        writeFile(dir.file("GBNT!ALS.GBD"), aliasFile);
        writeFile(dir.file("GBNT!NFO.GBD"), answersFile);
        writeFile(dir.file("GBNT!QST.DAT"), questionTable(kFields));
        writeFile(dir.file("GBNT!SHW.TXT"), crlfLines(shw));
        writeNodeTable(
            dir.file("GBNT!USR.GBD"),
            {NodeRec{}, NodeRec{.name = "MARY", .initials = initials('M', ' '), .node = 2, .room = 1}});
        maryRuns = std::make_unique<RunningNodes>(dir.file("GBNT!USR.GBD"), std::vector<int>{2});
        door = startNode(dir, 1, {"Q"}, false);
        ASSERT_TRUE(caller().waitForText("Welcome back JOHN..."));
        ASSERT_TRUE(chatRuns(caller()));
        ASSERT_TRUE(caller().waitForText("*** MARY is here."));
    }
    Terminal& caller() { return door->caller(); }
};

const std::vector<std::string> kTemplate = {"Sex %sex%|Age %5AGE%|From %10City%|%CITY%|"};

TEST_F(Look, ByNameOrNodeWithFieldWidths) {
    start(aliasRecord(0, "JOHN SMITH", "JOHN") + aliasRecord(1, "MARY JONES", "MARY", 'F'),
          answers("JOHN SMITH", 'M', "30", "HERE") + answers("MARY JONES", 'F', "42", "SPRINGFIELD ILLINOIS"),
          kTemplate);
    caller().typeLine("/LOOK ma");
    // The page starts on a line of its own.
    EXPECT_TRUE(caller().waitForText("/LOOK ma\nSex F|Age 42   |From SPRINGFIEL|SPRINGFIELD ILLINOIS|"));
    caller().typeLine("/LOOK 1");
    EXPECT_TRUE(caller().waitForText("Sex M|Age 30   |From HERE      |HERE|"));
    // The answers in black on grey, the template in light blue.
    auto at = caller().screen().find("Age 30");
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(caller().screen().cell(at->row, at->col).attr(), 0x09);
    EXPECT_EQ(caller().screen().cell(at->row, at->col + 4).attr(), 0x70);
    caller().typeLine("/LOOK 9");
    EXPECT_TRUE(caller().waitForText("That person is not in Gabblenet!"));
    caller().typeLine("/LOOK zed");
    EXPECT_TRUE(caller().waitForText("That person is not in Gabblenet!"));
    caller().typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(Look, PromptsListsTheRoomOnQuestionMarkAndAsksAgain) {
    start(aliasRecord(0, "JOHN SMITH", "JOHN") + aliasRecord(1, "MARY JONES", "MARY", 'F'),
          answers("JOHN SMITH", 'M', "30", "HERE") + answers("MARY JONES", 'F', "42", "THERE"), kTemplate);
    caller().typeLine("/LOOK");
    ASSERT_TRUE(caller().waitForText("Look at whom? (? for list) : "));
    caller().typeLine("?");
    ASSERT_TRUE(caller().waitForText("List of Users in Gabblenet!"));
    ASSERT_TRUE(caller().waitForText("MARY"));
    ASSERT_TRUE(caller().waitForText("Look at whom? (? for list) : "));
    caller().typeLine("mary");
    EXPECT_TRUE(caller().waitForText("Sex F|Age 42   |From THERE     |THERE|"));
    caller().typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(Look, DuplicateAliasShowsTheEarlierRecordAndUnansweredShowsBlanks) {
    // An earlier caller took the alias MARY too; the present MARY never answered
    // (her block lies beyond the end of the answers file).
    start(aliasRecord(0, "OLD MARY", "MARY", 'F') + aliasRecord(1, "JOHN SMITH", "JOHN"),
          answers("OLD MARY", 'F', "99", "OLDTOWN"), kTemplate);
    caller().typeLine("/LOOK MARY");
    EXPECT_TRUE(caller().waitForText("Sex F|Age 99   |From OLDTOWN   |OLDTOWN|"));
    // JOHN (record 1) has no block in the file: empty answers, the widths still padded.
    caller().typeLine("/LOOK JOHN");
    EXPECT_TRUE(caller().waitForText("Sex |Age      |From           ||"));
    caller().typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(Look, LongTemplatePagesAfterTwentyLines) {
    std::vector<std::string> shw;
    for (int i = 1; i <= 45; ++i) shw.push_back("row " + std::to_string(i));
    start(aliasRecord(0, "JOHN SMITH", "JOHN"), "", shw);
    caller().typeLine("/LOOK JOHN");
    ASSERT_TRUE(caller().waitForText("row 20\n--- Continue (Y/n)? "));
    // The prompt in light green, the template in light blue.
    auto prompt = caller().screen().find("--- Continue");
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(caller().screen().cell(prompt->row, prompt->col).attr(), 0x0A);
    auto row20 = caller().screen().find("row 20");
    ASSERT_TRUE(row20.has_value());
    EXPECT_EQ(caller().screen().cell(row20->row, row20->col).attr(), 0x09);
    caller().type(key::Enter);
    ASSERT_TRUE(caller().waitForText("row 40\n--- Continue (Y/n)? "));
    caller().type("n");
    caller().typeLine("/BYE");
    ASSERT_TRUE(caller().waitForText("Thank you"));
    EXPECT_EQ(caller().printed().find("row 41"), std::string::npos);
    EXPECT_NE(caller().printed().find("(Y/n)? Yrow 21"), std::string::npos);
    EXPECT_EQ(door->waitForExit(), 15);
}

}  // namespace
}  // namespace profile
