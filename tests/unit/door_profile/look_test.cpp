// Showing another caller's answers: fields, template lines and paging.

#include <cstring>
#include <string>

#include "common/table_records.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/commands/parser.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/look.h"
#include "door/profile/questionnaire.h"
#include "door/session/session.h"
#include "door/store/store_internal.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

// The tests define a small questionnaire, store answers as fixed 73-byte blocks and check what a
// caller sees when those answers are printed through a template. SetUp writes the field
// definitions and loads them, and block lays out answers at the same offsets, so the two must
// change together. The tests climb from a single field to a template line, then to a paged
// template file and finally to the look command. That command goes from an argument to a name,
// from the name to an alias record, and from its number to the answer block. Calling shown()
// before an action discards earlier output, so the next call returns just what the action printed.
class LookTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        std::string bytes;
        // Each offset is the sum of the lengths before it: 0, 41, 41+2=43, 43+4=47. The last field
        // ends at 47+26=73, the record size asserted below.
        struct {
            const char* name;
            int16_t length, offset;
        } fields[] = {{"NAME", 41, 0}, {"SEX", 2, 41}, {"AGE", 4, 43}, {"CITY", 26, 47}};
        for (auto& f : fields) {
            unsigned char raw[QUESTION_RECORD_SIZE];
            encodeQuestionRecord(makeQuestionRecord(f.name, f.length, f.offset), raw);
            bytes.append(reinterpret_cast<char*>(raw), sizeof raw);
        }
        writeFile(path("GBNT!QST.DAT"), bytes);
        toggles().setQuestionnaire(1);
        // Must come after the file is written and the questionnaire switched on, since it loads
        // the fields that the tests look up.
        loadQuestionnaire();
        ASSERT_EQ(questionnaire().answerRecordSize, 73);
    }
    // The block starts as zeros, so a value shorter than its field is ended by a NUL. Nothing
    // limits the copies: a value must fit its field, at most 4 characters for age and 26 for city.
    static std::string block(const char* name, const char* sex, const char* age, const char* city) {
        std::string b(73, '\0');
        std::memcpy(&b[0], name, std::strlen(name));
        std::memcpy(&b[41], sex, std::strlen(sex));
        std::memcpy(&b[43], age, std::strlen(age));
        std::memcpy(&b[47], city, std::strlen(city));
        return b;
    }
    // Appends at the end of the file, so calls must be made in order of number, starting from 0,
    // for number and slot to agree.
    void addAlias(uint16_t number, const char* realName, const char* alias) {
        AliasRecord r{};
        r.recordNumber = number;
        std::snprintf(r.realName, sizeof r.realName, "%s", realName);
        std::snprintf(r.alias, sizeof r.alias, "%s", alias);
        r.sex = 'M';
        std::string file = readFile(path("GBNT!ALS.GBD"));
        file.append(reinterpret_cast<char*>(&r), sizeof r);
        writeFile(path("GBNT!ALS.GBD"), file);
    }
};

TEST_F(LookTest, PrintFieldCutsPadsOrShowsWhole) {
    // A width cuts longer text and pads shorter text with spaces; width 0 means no limit and no
    // padding.
    struct {
        const char* text;
        uint16_t width;
        const char* expected;
    } cases[] = {
        {"SPRINGFIELD ILLINOIS USA", 10, "SPRINGFIEL"},
        {"ABC", 10, "ABC       "},
        {"SPRINGFIELD ILLINOIS USA", 0, "SPRINGFIELD ILLINOIS USA"},
        {"", 3, "   "},
        {"", 0, ""},
    };
    for (auto& c : cases) {
        shown();
        printField(c.text, c.width);
        EXPECT_EQ(shown(), c.expected) << c.text << "/" << c.width;
    }
}

TEST_F(LookTest, TemplateLineFillsFieldsInTheAnswerColour) {
    // This city is exactly 26 characters, so it fills its field and leaves no NUL.
    std::string b = block("JOHN SMITH", "M", "42", "A VERY LONG CITY NAME HERE");
    shown();
    // The digits after "%" are the width: %5AGE% pads "42" to five places and %10CITY% cuts the
    // city to "A VERY LON". The lower-case %sex% still finds SEX.
    showTemplateLine("Age:%5AGE%|%sex%|%10CITY%|%nope%|end", reinterpret_cast<const uint8_t*>(b.data()));
    std::string screen = shown();
    // The error goes to the local screen only, in the middle of the line.
    EXPECT_EQ(screen.find("Age:42   |M|A VERY LON|"), 0u) << screen;
    EXPECT_NE(screen.find("|end\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("ERROR: Undefined questionnaire variable 'NOPE'."), std::string::npos);
    // Reference text must not be found exactly in lower case: field names are upper-cased.
    EXPECT_EQ(findAnswerField("CITY"), 47);
    EXPECT_EQ(findAnswerField("city"), -1);
    EXPECT_EQ(findAnswerField("NOPE"), -1);
}

TEST_F(LookTest, AnswerWithoutNulStaysInsideItsField) {
    std::string b(73, 'Z');
    shown();
    // AGE is 4 bytes long and holds no NUL, so the field length alone stops the output at ZZZZ;
    // otherwise it would run on into CITY.
    showTemplateLine("%AGE%", reinterpret_cast<const uint8_t*>(b.data()));
    EXPECT_EQ(shown(), "ZZZZ\r\n");
}

TEST_F(LookTest, PagesAfterTwentyLinesAndStopsOnNo) {
    std::string text;
    for (int i = 1; i <= 45; ++i) text += "line " + std::to_string(i) + "\r\n";
    writeFile(path("GBNT!SHW.TXT"), text);
    writeFile(path("GBNT!NFO.GBD"), block("JOHN", "M", "1", "X"));
    types("\rn");
    shown();
    showAnswers(0);
    std::string screen = shown();
    EXPECT_NE(screen.find("line 20\r\n--- Continue (Y/n)? Yline 21"), std::string::npos) << screen;
    EXPECT_NE(screen.find("line 40\r\n--- Continue (Y/n)? N"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("line 41"), std::string::npos);
}

TEST_F(LookTest, TwentiethLineWithoutLineEndStillAsks) {
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + (i < 20 ? "\r\n" : "");
    writeFile(path("GBNT!SHW.TXT"), text);
    types("y");
    shown();
    showAnswers(0);  // nothing stored for record 0: empty answers
    std::string screen = shown();
    EXPECT_NE(screen.find("line 20\r\n--- Continue (Y/n)? Y"), std::string::npos) << screen;
}

TEST_F(LookTest, LookResolvesTheEarlierRecordOfADuplicateAlias) {
    writeFile(path("GBNT!SHW.TXT"), "City: %CITY%\r\n");
    addAlias(0, "SOMEONE ELSE", "BOB");
    addAlias(1, "ROBERT", "BOB");
    // Answer blocks are found by alias record number: block 0 belongs to SOMEONE ELSE and block 1
    // to ROBERT.
    writeFile(path("GBNT!NFO.GBD"),
              block("SOMEONE ELSE", "M", "", "FIRST") + block("ROBERT", "M", "", "SECOND"));
    // The name must also belong to a node in Gabblenet, because the argument "bo" is completed
    // from the known names before the alias file is searched.
    std::snprintf(knownNodes().namesByNode[5], sizeof knownNodes().namesByNode[5], "BOB");
    setArguments("bo");
    shown();
    lookCommand();
    std::string screen = shown();
    EXPECT_NE(screen.find("City: FIRST"), std::string::npos) << screen;
}

TEST_F(LookTest, LookAnswersForNobodyAndForNoAnswers) {
    std::snprintf(knownNodes().namesByNode[5], sizeof knownNodes().namesByNode[5], "BOB");
    struct {
        const char* args;
        const char* keys;  // typed at the prompt when no argument was given
        // Node 7 has no name and "zed" matches nobody, while node 5 is present but has no stored
        // answers, hence the different message.
        const char* expected;
    } cases[] = {
        {"7", "", "That person is not in Gabblenet!"},
        {"zed", "", "That person is not in Gabblenet!"},
        {"", "\r", "That person is not in Gabblenet!"},
        {"5", "", "That person has not answered the questionaire."},
    };
    for (auto& c : cases) {
        setArguments(c.args);
        types(c.keys);
        shown();
        lookCommand();
        EXPECT_NE(shown().find(c.expected), std::string::npos) << c.args;
    }
    toggles().setQuestionnaire(0);
    lookCommand();
    EXPECT_NE(shown().find("Sorry, the questionnaire has not been enabled."), std::string::npos);
}

}  // namespace
