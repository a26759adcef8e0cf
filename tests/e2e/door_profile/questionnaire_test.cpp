// The questionnaire with option Q: the interview driven by GBNT!ASK.TXT, the
// answers file, and every failure switching it off while the caller goes on.

#include <sys/stat.h>

#include "profile_e2e.h"

namespace profile {
namespace {

// NAME 41 + SEX 2 + AGE 4 + CITY 26: 73 bytes a caller.
const std::vector<FieldDef> kFields = {{"AGE", 3}, {"CITY", 25}};
constexpr size_t kBlock = 73;

// The interview of a new caller who takes the real name and is male, up to
// the questionnaire.
void answerFirstQuestions(Terminal& caller) {
    ASSERT_TRUE(caller.waitForText("(R/A) [A] : "));
    caller.type("r");
    ASSERT_TRUE(caller.waitForText("Are you Male or Female (M/F)?"));
    caller.type("m");
}

TEST(Questionnaire, NewCallerAnswersAndTheBlockLandsBeyond64K) {
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    writeFile(dir.file("GBNT!QST.DAT"), questionTable(kFields));
    writeFile(dir.file("GBNT!ASK.TXT"),
              crlfLines({"Tell us about yourself.", "@EHow old are you?",
                         "%3age% anything after the reference", "%20City%", "%hobby%", "Last words."}));
    // 900 callers before him: his block starts at 900 x 73 = 65700.
    std::string aliases;
    for (int i = 0; i < 900; ++i)
        aliases += aliasRecord(i, "CALLER " + std::to_string(i), "C" + std::to_string(i));
    writeFile(dir.file("GBNT!ALS.GBD"), aliases);

    auto door = startNode(dir, 2, {"Q"});
    Terminal& caller = door->caller();
    answerFirstQuestions(caller);
    ASSERT_TRUE(caller.waitForText("Tell us about yourself."));
    ASSERT_TRUE(caller.waitForText("How old are you?"));
    ASSERT_TRUE(caller.waitForText("-> "));
    caller.typeLine("42");
    ASSERT_TRUE(caller.waitForText("-> "));
    // The input bar: black on grey, 20 cells, the cursor back at its start.
    EXPECT_NE(caller.raw().find(std::string(20, ' ') + std::string(20, '\b')), std::string::npos);
    caller.typeLine("small town");
    ASSERT_TRUE(caller.waitForText("Last words."));
    ASSERT_TRUE(caller.waitForText("Thank You..."));
    ASSERT_TRUE(caller.waitForText("You can change your answers later by using the /EDIT command."));
    ASSERT_TRUE(chatRuns(caller));
    EXPECT_EQ(caller.printed().find("anything after"), std::string::npos);
    EXPECT_TRUE(door->sysop().waitForScreen("ERROR: Undefined variable 'HOBBY' in questionaire."));

    std::string answers = readFile(dir.file("GBNT!NFO.GBD"));
    ASSERT_EQ(answers.size(), 901 * kBlock);
    std::string block = answers.substr(900 * kBlock);
    EXPECT_EQ(std::string(block.c_str()), "JOHN SMITH");
    EXPECT_EQ(std::string(block.c_str() + 41), "M");
    EXPECT_EQ(std::string(block.c_str() + 43), "42");
    EXPECT_EQ(std::string(block.c_str() + 47), "SMALL TOWN");
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

// The input bar: 20 cells black on grey with ANSI or AVATAR, the prompt over
// its start and the cursor after the prompt; nothing of it without colour.
struct BarCase {
    const char* name;
    const char* graphics;
    Emulation emulation;
    bool bar;
};

class InputBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(InputBar, DrawnOnlyForColourTerminals) {
    const BarCase& c = GetParam();
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    writeFile(dir.file("GBNT!QST.DAT"), questionTable(kFields));
    writeFile(dir.file("GBNT!ASK.TXT"), crlfLines({"Where from?", "%20CITY%"}));
    auto door = std::make_unique<Door>(dir);
    door->config.callerEmulation = c.emulation;
    door->startRemote({"N2", "P1", c.graphics, "T20", "Q"});
    Terminal& caller = door->caller();
    answerFirstQuestions(caller);
    ASSERT_TRUE(caller.waitForText("Where from?"));
    ASSERT_TRUE(caller.waitForText("-> "));
    const Screen& screen = caller.screen();
    Pos at = screen.cursor();
    ASSERT_GE(at.col, 3);
    EXPECT_EQ(screen.cell(at.row, at.col - 3).ch, '-');
    EXPECT_EQ(screen.cell(at.row, at.col - 2).ch, '>');
    // The prompt covers the first three cells of the bar; seventeen remain.
    for (int col = at.col; col < at.col - 3 + 20; ++col)
        EXPECT_EQ(screen.cell(at.row, col).attr(), c.bar ? 0x70 : 0x07) << "column " << col;
    EXPECT_NE(screen.cell(at.row, at.col - 3 + 20).attr(), 0x70);
    EXPECT_EQ(caller.raw().find(std::string(20, ' ') + std::string(20, '\b')) != std::string::npos, c.bar);
    caller.typeLine("springfield");
    ASSERT_TRUE(caller.waitForText("Thank You..."));
    ASSERT_TRUE(chatRuns(caller));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    std::string answers = readFile(dir.file("GBNT!NFO.GBD"));
    ASSERT_EQ(answers.size(), kBlock);
    EXPECT_EQ(std::string(answers.c_str() + 47), "SPRINGFIELD");
}

const BarCase kBars[] = {
    {"no_colour", "A0", Emulation::Ansi, false},
    {"ansi", "A1", Emulation::Ansi, true},
    {"avatar", "A2", Emulation::Avatar, true},
};
INSTANTIATE_TEST_SUITE_P(Graphics, InputBar, ::testing::ValuesIn(kBars),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    bool table;          // GBNT!QST.DAT present
    bool shortTable;     // ... with one record only
    bool ask;            // GBNT!ASK.TXT present
    bool answersDenied;  // GBNT!NFO.GBD cannot be opened (a directory of that name)
    bool returning;      // the caller is in the alias file already
    const char* local;   // what the sysop reads
};

class QuestionnaireFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(QuestionnaireFailure, SwitchesItOffAndTheCallerGoesOn) {
    const FailureCase& c = GetParam();
    TempDir dir;
    writeUseron(dir.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
    if (c.table)
        writeFile(dir.file("GBNT!QST.DAT"),
                  questionTable(kFields).substr(0, c.shortTable ? 25 : std::string::npos));
    if (c.ask) writeFile(dir.file("GBNT!ASK.TXT"), crlfLines({"%CITY%"}));
    if (c.answersDenied) {
        ASSERT_EQ(mkdir(dir.file("GBNT!NFO.GBD").c_str(), 0755), 0);
    }
    if (c.returning) writeFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, "JOHN SMITH", "JOHN"));
    auto door = startNode(dir, 2, {"Q"});
    Terminal& caller = door->caller();
    if (c.returning) {
        ASSERT_TRUE(caller.waitForText("Welcome back JOHN..."));
    } else {
        answerFirstQuestions(caller);
        if (c.table && !c.shortTable && c.ask) {
            // The interview itself runs; only its answers cannot be stored.
            ASSERT_TRUE(caller.waitForText("-> "));
            caller.typeLine("lost town");
            ASSERT_TRUE(caller.waitForText("Thank You..."));
        }
        ASSERT_TRUE(caller.waitForText("/EDIT"));
    }
    ASSERT_TRUE(chatRuns(caller));
    EXPECT_TRUE(door->sysop().waitForScreen(c.local));
    if (!c.answersDenied) {
        EXPECT_FALSE(fileExists(dir.file("GBNT!NFO.GBD")) && !readFile(dir.file("GBNT!NFO.GBD")).empty());
    }
    caller.typeLine("/LOOK JOHN");
    EXPECT_TRUE(caller.waitForText("Sorry, the questionnaire has not been enabled."));
    caller.typeLine("/EDIT");
    ASSERT_TRUE(caller.waitForText("Change Which (N,S,A or Quit) : "));
    EXPECT_EQ(caller.printed().find("Answer Questionaire."), std::string::npos);
    caller.type("a");
    ASSERT_TRUE(caller.waitForText("Change Which (N,S,A or Quit) : "));
    caller.type(key::Enter);
    ASSERT_TRUE(caller.waitForText("Quitting..."));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

const FailureCase kFailures[] = {
    {"no_table", false, false, true, false, false, "GBNT!QST.DAT, disabling Questionaire..."},
    {"short_table", true, true, true, false, false,
     "GBNT!QST.DAT holds no NAME and SEX fields, disabling Questionaire..."},
    {"no_interview_text", true, false, false, false, false, "GBNT!ASK.TXT, disabling registry..."},
    {"answers_not_writable", true, false, true, true, false, "GBNT!NFO.GBD, disabling registry..."},
    {"answers_not_readable", true, false, true, true, true, "GBNT!NFO.GBD, error "},
};
INSTANTIATE_TEST_SUITE_P(Failures, QuestionnaireFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace profile
