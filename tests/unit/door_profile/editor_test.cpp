// /EDIT: the settings menu, the name question and what is written on leaving.

#include <cstring>
#include <string>

#include "common/shared_records.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/commands/parser.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/editor.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

class EditorTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // JOHN (node 2) is a returning caller, record 1 of the alias file.
        std::string file = aliasBytes(0, "MARY", "MJ", 'F') + aliasBytes(1, "JOHN", "JOHNNY", 'M');
        writeFile(path("GBNT!ALS.GBD"), file);
        identifyCaller();
        ASSERT_STREQ(ownNode().name, "JOHNNY");
        shown();
    }
    static std::string aliasBytes(uint16_t number, const char* realName, const char* alias, char sex) {
        AliasRecord r{};
        r.recordNumber = number;
        std::snprintf(r.realName, sizeof r.realName, "%s", realName);
        std::snprintf(r.alias, sizeof r.alias, "%s", alias);
        r.sex = sex;
        r.promptMode = 3;
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    }
    AliasRecord storedAlias(int number) {
        AliasRecord r{};
        std::string file = readFile(path("GBNT!ALS.GBD"));
        EXPECT_GE(file.size(), std::size_t(number + 1) * sizeof r);
        if (file.size() >= std::size_t(number + 1) * sizeof r)
            std::memcpy(&r, file.data() + number * sizeof r, sizeof r);
        return r;
    }
    NodeRecord storedNode(int node) {
        NodeRecord r{};
        std::string file = readFile(path("GBNT!USR.GBD"));
        EXPECT_GE(file.size(), std::size_t(node) * sizeof r);
        if (file.size() >= std::size_t(node) * sizeof r)
            std::memcpy(&r, file.data() + (node - 1) * sizeof r, sizeof r);
        return r;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(EditorTest, TypedLongNameIsCutAndTheNextChangeAsksAgain) {
    const std::string forty = "abcdefghij klmnopqrst uvwxyz0123 456789A";
    ASSERT_EQ(forty.size(), 40u);
    // N with 40 characters at the question; N again (it must ask, not take the
    // five characters left over), an empty answer, then BOB; A with the
    // questionnaire off; Enter quits.
    types("n" + forty + "\r" + "n\rbob\r" + "a" + "\r");
    editCommand();
    std::string screen = shown();
    EXPECT_NE(screen.find("Name : ABCDEFGHIJ KLMNOPQRST UVWXYZ0123 45\r\n"), std::string::npos) << screen;
    EXPECT_EQ(count(screen, "What name would you like to use: "), 3) << screen;
    EXPECT_NE(screen.find("Name : BOB\r\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Answer Questionaire."), std::string::npos);
    // The menu at the start and after each of N, N and A; Enter quits the fourth.
    EXPECT_EQ(count(screen, "--- Current Settings"), 4) << screen;
    EXPECT_NE(screen.find("Quitting..."), std::string::npos);

    EXPECT_STREQ(currentAlias().alias, "BOB");
    EXPECT_STREQ(ownNode().name, "BOB");
    EXPECT_STREQ(known().namesByNode[2], "BOB");
    EXPECT_EQ(known().initialsByNode[2], uint16_t('B' << 8 | ' '));
    EXPECT_STREQ(storedNode(2).name, "BOB");
    EXPECT_STREQ(storedAlias(1).alias, "BOB");
    EXPECT_STREQ(storedAlias(1).realName, "JOHN");
    EXPECT_STREQ(storedAlias(0).alias, "MJ");
}

TEST_F(EditorTest, NameFromTheCommandLineThenSexAndNothingElseChanged) {
    setArguments("  big john");
    toggles().setPromptMode(1);
    types("nsf\r");
    editCommand();
    std::string screen = shown();
    EXPECT_EQ(screen.find("What name would you like to use"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Name : BIG JOHN\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Are you Male or Female (M/F)? F"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sex  : F\r\n"), std::string::npos) << screen;
    AliasRecord stored = storedAlias(1);
    EXPECT_STREQ(stored.alias, "BIG JOHN");
    EXPECT_EQ(stored.sex, 'F');
    EXPECT_EQ(stored.promptMode, 1);  // the mode in force is saved with it

    // Quitting at once still writes the node record.
    writeFile(path("GBNT!USR.GBD"), "");
    types("\r");
    editCommand();
    EXPECT_STREQ(storedNode(2).name, "BIG JOHN");
}

}  // namespace
