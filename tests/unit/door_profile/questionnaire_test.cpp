// The questionnaire at run time: loading the compiled table, the field
// references and the interview written into the answers file.

#include <cstring>
#include <string>
#include <vector>

#include "common/table_records.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

// One row of a compiled table as a test wants it written. The length counts the ending zero byte,
// so {"AGE", 4, 43} holds three characters and the next field can start at 43 + 4 = 47.
struct Field {
    const char* name;
    int16_t length;
    int16_t offset;
};

// Each test first writes its table, then sets the questionnaire toggle to 1 and calls
// loadQuestionnaire, and only then goes on to runInterview or loadAnswers. A load that fails puts
// the toggle back to 0, so the toggle has to be set again before another load.
class QuestionnaireTest : public ProfileTest {
  protected:
    void writeTable(const std::vector<Field>& fields) {
        std::string bytes;
        // The records go out back to back with no header or count, so the loader can tell the
        // number of questions only from the size of the file.
        for (const Field& f : fields) {
            unsigned char raw[QUESTION_RECORD_SIZE];
            encodeQuestionRecord(makeQuestionRecord(f.name, f.length, f.offset), raw);
            bytes.append(reinterpret_cast<char*>(raw), sizeof raw);
        }
        writeFile(path("GBNT!QST.DAT"), bytes);
    }
    // NAME, SEX, AGE (3 characters) and CITY (25): a block of 73 bytes.
    void standardTable() { writeTable({{"NAME", 41, 0}, {"SEX", 2, 41}, {"AGE", 4, 43}, {"CITY", 26, 47}}); }
    // Reading through c_str() stops at the first zero byte, so the answer comes back without its
    // padding. The offset must lie inside the block.
    std::string field(const std::string& block, int offset) { return std::string(block.c_str() + offset); }
};

// A width of 0 means that the reference gave no digits; rest is what must remain after the closing
// percent sign.
struct ReferenceCase {
    const char* text;
    const char* name;
    uint16_t width;
    const char* rest;
};

TEST(FieldReference, ParsesWidthNameAndEnd) {
    // The rows cover the edges: leading zeros (007 is 7), digits without a name, a name with a
    // space, a missing closing percent sign, where the name runs to the end of the text, and a
    // width too large for 16 bits, which stops at 65535 instead of wrapping.
    const ReferenceCase cases[] = {
        {"%20city% lives here", "CITY", 20, " lives here"},
        {"%Name", "NAME", 0, ""},
        {"%007Zip%x", "ZIP", 7, "x"},
        {"%%", "", 0, ""},
        {"%12%rest", "", 12, "rest"},
        {"%a b%", "A B", 0, ""},
        {"%99999999999x%", "X", 65535, ""},
    };
    for (const ReferenceCase& c : cases) {
        char name[40];
        // Starting at 1 shows that the parser itself stores the 0 expected for a reference without
        // digits.
        uint16_t width = 1;
        const char* rest = parseFieldReference(c.text, name, sizeof name, width);
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
}

TEST(FieldReference, LongNameIsCutToItsBufferButFullyStepped) {
    // Five bytes take four letters and the ending zero, so "abcdefghij" becomes "ABCD". The parser
    // must still step over the other six letters and the percent sign, or rest would begin inside
    // the name.
    char name[5];
    uint16_t width = 0;
    const char* rest = parseFieldReference("%3abcdefghij%tail", name, sizeof name, width);
    EXPECT_STREQ(name, "ABCD");
    EXPECT_EQ(width, 3);
    EXPECT_STREQ(rest, "tail");
}

TEST_F(QuestionnaireTest, LoadsTableAndBlockSize) {
    standardTable();
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    EXPECT_EQ(toggles().questionnaire(), 1);
    EXPECT_EQ(questionnaire().questionCount, 4);
    // The block ends with CITY: offset 47 + length 26 = 73.
    EXPECT_EQ(questionnaire().answerRecordSize, 73);
    EXPECT_STREQ(questionnaire().questionTable[3].name, "CITY");
}

TEST_F(QuestionnaireTest, BlockSizeCoversTheFurthestFieldAndIgnoresAPartRecord) {
    // A gap after SEX: the block ends where the last field ends.
    writeTable({{"NAME", 41, 0}, {"SEX", 2, 41}, {"FAR", 10, 100}});
    // Three stray bytes are less than a record, so the count must stay at 3. The size comes from
    // FAR, 100 + 10 = 110, and not from the sum of the lengths, 53.
    writeFile(path("GBNT!QST.DAT"), readFile(path("GBNT!QST.DAT")) + "xyz");
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    EXPECT_EQ(questionnaire().questionCount, 3);
    EXPECT_EQ(questionnaire().answerRecordSize, 110);
}

TEST_F(QuestionnaireTest, EveryLoadFailureSwitchesTheQuestionnaireOff) {
    struct {
        const char* what;
        std::vector<Field> fields;  // empty: no file at all
        const char* message;
    } cases[] = {
        {"missing", {}, "disabling Questionaire..."},
        {"one record", {{"NAME", 41, 0}}, "GBNT!QST.DAT holds no NAME and SEX fields"},
    };
    for (auto& c : cases) {
        // The table of an earlier round must go, or the "missing" case could load it.
        std::remove(path("GBNT!QST.DAT").c_str());
        if (!c.fields.empty()) writeTable(c.fields);
        toggles().setQuestionnaire(1);
        // The result is dropped on purpose: the call clears away earlier output, so that the
        // search below sees only what the load printed.
        shown();
        loadQuestionnaire();
        EXPECT_EQ(toggles().questionnaire(), 0) << c.what;
        EXPECT_EQ(questionnaire().questionTable, nullptr) << c.what;
        EXPECT_NE(shown().find(c.message), std::string::npos) << c.what;
    }
}

TEST_F(QuestionnaireTest, DamagedFieldsAreNeverReadOrWritten) {
    // BAD starts before the block and ZERO has no room even for the ending zero. The table still
    // loads because NAME and SEX are sound; only the two damaged questions are unusable, and the
    // interview reports them as undefined.
    writeTable({{"NAME", 41, 0}, {"SEX", 2, 41}, {"BAD", 10, -5}, {"ZERO", 0, 43}});
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    ASSERT_NE(questionnaire().questionTable, nullptr);
    EXPECT_TRUE(questionUsable(0));
    EXPECT_FALSE(questionUsable(2));
    EXPECT_FALSE(questionUsable(3));
    writeFile(path("GBNT!ASK.TXT"), "%bad%\r%zero%\r");
    currentAlias().sex = 'M';
    shown();
    runInterview(0);
    std::string screen = shown();
    EXPECT_NE(screen.find("ERROR: Undefined variable 'BAD' in questionaire."), std::string::npos) << screen;
    EXPECT_NE(screen.find("ERROR: Undefined variable 'ZERO' in questionaire."), std::string::npos);
}

TEST_F(QuestionnaireTest, InterviewStoresUpperCasedAnswersAtTheCallersBlock) {
    standardTable();
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    // The interview text below mentions neither NAME nor SEX. Both still reach the answers,
    // because they are filled from the current alias.
    std::snprintf(currentAlias().realName, sizeof currentAlias().realName, "JOHN SMITH");
    currentAlias().sex = 'F';
    writeFile(path("GBNT!ASK.TXT"),
              "Tell us about yourself.\r\n"
              "%3age% how old\r\n"
              "\r\n"
              "%20City%\r\n"
              "%hobby%\r\n"
              "@ELast line");
    // There are two typed answers for two known fields, AGE and CITY. HOBBY is not in the table,
    // so it prints its error and takes no input.
    types("42\rsmall town\r");
    shown();
    // Record 1000 lies beyond 64 KB (1000 x 73 = 73000).
    runInterview(1000);
    EXPECT_EQ(toggles().questionnaire(), 1);
    std::string screen = shown();
    EXPECT_NE(screen.find("Tell us about yourself."), std::string::npos);
    EXPECT_EQ(screen.find("how old"), std::string::npos);
    EXPECT_NE(screen.find("ERROR: Undefined variable 'HOBBY' in questionaire."), std::string::npos);
    EXPECT_NE(screen.find("Last line"), std::string::npos);
    EXPECT_NE(screen.find("Thank You..."), std::string::npos);

    std::string file = readFile(path("GBNT!NFO.GBD"));
    // Writing record 1000 into a new file makes it 1001 x 73 = 73073 bytes long. An offset kept in
    // 16 bits would land at 73000 - 65536 = 7464 instead.
    ASSERT_EQ(file.size(), 1001u * 73u);
    std::string block = file.substr(1000u * 73u);
    EXPECT_EQ(field(block, 0), "JOHN SMITH");
    EXPECT_EQ(field(block, 41), "F");
    EXPECT_EQ(field(block, 43), "42");
    // The ten characters of the answer end at 57, which leaves 73 - 57 = 16 bytes of the block to
    // be zero.
    EXPECT_EQ(field(block, 47), "SMALL TOWN");
    // Bytes after each answer are zero.
    EXPECT_EQ(block.substr(47 + 10), std::string(16, '\0'));

    // loadAnswers reads the same block back.
    loadAnswers(1000);
    EXPECT_STREQ(reinterpret_cast<char*>(questionnaire().currentAnswers + 47), "SMALL TOWN");
}

TEST_F(QuestionnaireTest, AnswerIsBoundedByTheFieldAndNameCanBeReplaced) {
    // FLAG has length 1, room for the ending zero alone, so whatever is typed is stored as an
    // empty answer. AGE keeps three characters of "123456".
    writeTable({{"NAME", 41, 0}, {"SEX", 2, 41}, {"FLAG", 1, 43}, {"AGE", 4, 44}});
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    std::snprintf(currentAlias().realName, sizeof currentAlias().realName, "JOHN");
    currentAlias().sex = 'M';
    writeFile(path("GBNT!ASK.TXT"), "%name%\r%flag%\r%age%\r");
    // FLAG still uses up its typed line: "yes" does not spill over into AGE.
    types("jack\ryes\r123456\r");
    runInterview(0);
    std::string block = readFile(path("GBNT!NFO.GBD"));
    ASSERT_EQ(block.size(), 48u);
    EXPECT_EQ(field(block, 0), "JACK");
    EXPECT_EQ(field(block, 43), "");
    EXPECT_EQ(field(block, 44), "123");
}

// The text is looked for before anything is stored, so a missing one turns the toggle off and
// leaves no answers file behind.
TEST_F(QuestionnaireTest, MissingInterviewTextWritesNothing) {
    standardTable();
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    runInterview(0);
    EXPECT_EQ(toggles().questionnaire(), 0);
    EXPECT_FALSE(exists(path("GBNT!NFO.GBD")));
    EXPECT_NE(shown().find("GBNT!ASK.TXT, disabling registry..."), std::string::npos);
}

TEST_F(QuestionnaireTest, BlockBeyondTheEndReadsAsZeros) {
    standardTable();
    toggles().setQuestionnaire(1);
    loadQuestionnaire();
    // Record 0 is whole, but record 1 has only 50 of its 73 bytes. Loading it must give those 50
    // and then 73 - 50 = 23 zeros.
    writeFile(path("GBNT!NFO.GBD"), std::string(73 + 50, 'x'));
    loadAnswers(1);
    ASSERT_NE(questionnaire().currentAnswers, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(questionnaire().currentAnswers), 50), std::string(50, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(questionnaire().currentAnswers) + 50, 23),
              std::string(23, '\0'));
}

}  // namespace
