// /EDIT and the action words, with several doors and the real nodeweaver.

#include <sys/stat.h>

#include <cctype>
#include <map>

#include "profile_e2e.h"

namespace profile {
namespace {

// The order of the entries matters to the tests below. The action list is expected in this order,
// four to a row, so the ninth entry, WINK, stands alone on the third. HUG comes before HUGS, so
// the prefix /HU must give HUG. HUG is also the one entry with %2, the target's name; the others
// run without a target.
const std::vector<std::pair<std::string, std::string>> kActions = {
    {"HUG", "%1 gives %2 a big hug and pats @his@her@ own back."},
    {"HUGS", "%1 hugs everybody."},
    {"WAVE", "%1 waves @@his@@her@@ hand."},
    {"BOW", "%1 bows."},
    {"SMILE", "%1 smiles."},
    {"GRIN", "%1 grins."},
    {"NOD", "%1 nods."},
    {"SHRUG", "%1 shrugs."},
    {"WINK", "%1 winks."},
};

// Runs several doors against one nodeweaver in one shared directory. Members are destroyed in
// reverse order of declaration, so the doors go first, then the weaver, then the directory they
// work in.
class Nodes : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<Nodeweaver> weaver;
    std::map<int, std::unique_ptr<Door>> doors;
    std::map<int, UseronEntry> useron;
    std::string aliasFile;
    // Number of the next alias record. It counts in order of joining, so the first caller to join
    // is entry 0 of readAliases().
    int records = 0;

    // A skip in SetUp() also keeps the test body from running, so the tests may use weaver
    // unchecked. The action table is written here because it has to be there before a door starts.
    void SetUp() override {
        if (!Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
        weaver = std::make_unique<Nodeweaver>(dir);
        ASSERT_TRUE(weaver->start());
        writeFile(dir.file("GBNT!ACT.DAT"), actionTable(kActions));
    }

    // The caller of node n, known under the alias, joins; the test waits until
    // the chat runs.
    Terminal& join(int n, const std::string& realName, const std::string& alias, char sex = 'M',
                   std::vector<std::string> extra = {}) {
        // Both files are rewritten whole from what the fixture remembers, so earlier callers stay
        // listed. The alias file would lose anything a running door had saved in it, such as a
        // rename, so let everybody join before a test edits a record.
        useron[n] = UseronEntry{.name = realName};
        writeUseron(dir.file("USERON.BBS"), useron);
        std::string upper = realName;
        // The alias record holds the real name in capitals while USERON.BBS keeps it as given:
        // "John Smith" there, "JOHN SMITH" here. The cast is needed because toupper() is undefined
        // for negative char values.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        aliasFile += aliasRecord(records++, upper, alias, sex);
        writeFile(dir.file("GBNT!ALS.GBD"), aliasFile);
        doors[n] = startNode(dir, n, extra, false);
        Terminal& t = doors[n]->caller();
        EXPECT_TRUE(t.waitForText("Welcome back " + alias + "..."));
        EXPECT_TRUE(chatRuns(t));
        // A running chat on the caller's screen is not taken as proof that the node table on disk
        // has the entry, so that is awaited separately.
        EXPECT_TRUE(waitUntil([&] { return activeNode(dir.file("GBNT!USR.GBD"), n).has_value(); }));
        return t;
    }
    Terminal& term(int n) { return doors.at(n)->caller(); }
    // Returns only after the process has ended, so a test can then read what the door saves on its
    // way out.
    void leave(int n) {
        term(n).typeLine("/BYE");
        EXPECT_EQ(doors.at(n)->waitForExit(), 15);
    }
};

TEST_F(Nodes, EditRenamesAndOnlyTheSameRoomIsTold) {
    Terminal& john = join(1, "John Smith", "JOHN");
    Terminal& mary = join(2, "Mary Jones", "MARY", 'F');
    Terminal& bob = join(3, "Bob Ray", "BOB", 'M', {"CCLUB"});
    // JOHN must know of MARY before he renames himself; otherwise the announcement could go out
    // before the two doors see each other.
    ASSERT_TRUE(john.waitForText("MARY"));

    // Forty characters after the word EDIT: taken without a question, cut to 35.
    john.typeLine("/EDIT abcdefghij klmnopqrst uvwxyz0123 456789ABCD");
    ASSERT_TRUE(john.waitForText("--- Current Settings"));
    ASSERT_TRUE(john.waitForText("Name : JOHN"));
    ASSERT_TRUE(john.waitForText("Change Which (N,S,A or Quit) : "));
    john.type("n");
    // The first three groups and their spaces take 33 characters, so only "45" of the last group
    // fits into 35. The name is upper-cased too, and the newline in the expected text shows that
    // nothing follows it.
    ASSERT_TRUE(john.waitForText("Name : ABCDEFGHIJ KLMNOPQRST UVWXYZ0123 45\n"));
    EXPECT_EQ(john.printedSinceMatch().find("What name"), std::string::npos);
    ASSERT_TRUE(john.waitForText("Change Which (N,S,A or Quit) : "));
    // A second N asks; an empty answer is asked again.
    john.type("n");
    ASSERT_TRUE(john.waitForText("What name would you like to use: "));
    john.typeLine("");
    ASSERT_TRUE(john.waitForText("What name would you like to use: "));
    john.typeLine("jo");
    // The newline keeps "Name : JOHN" from passing as a match.
    ASSERT_TRUE(john.waitForText("Name : JO\n"));
    ASSERT_TRUE(john.waitForText("Change Which (N,S,A or Quit) : "));
    john.type(key::Enter);
    ASSERT_TRUE(john.waitForText("Quitting..."));

    // The old name is the one MARY knew, not the 35-character name tried in between: one
    // announcement covers the whole /EDIT session.
    EXPECT_TRUE(mary.waitForText("JOHN is now known as JO."));
    EXPECT_TRUE(waitUntil([&] {
        auto rec = activeNode(dir.file("GBNT!USR.GBD"), 1);
        return rec && rec->name == "JO" && rec->initials == initials('J', ' ');
    }));
    // Still three records: the rename changes JOHN's record in place and leaves the real name, by
    // which he is recognised, untouched.
    std::vector<AliasView> list = readAliases(dir.file("GBNT!ALS.GBD"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].alias, "JO");
    EXPECT_EQ(list[0].realName, "JOHN SMITH");

    // BOB in another room hears nothing of it; MARY's next line arrives after it would have.
    mary.typeLine("/WHISPER BOB ping");
    ASSERT_TRUE(bob.waitForText("ping"));
    EXPECT_EQ(bob.printed().find("known as"), std::string::npos);
    leave(1);
    leave(2);
    leave(3);
}

TEST_F(Nodes, SexChangeIsUsedByTheNextActionWithoutARename) {
    Terminal& john = join(1, "John Smith", "JOHN");
    Terminal& mary = join(2, "Mary Jones", "MARY", 'F');
    ASSERT_TRUE(john.waitForText("MARY"));
    john.typeLine("/WAVE");
    // The first wave is the baseline. The template offers "his" and then "her", and JOHN joined
    // with the default sex 'M'.
    ASSERT_TRUE(mary.waitForText("JOHN waves his hand."));
    john.typeLine("/EDIT");
    ASSERT_TRUE(john.waitForText("Change Which (N,S,A or Quit) : "));
    john.type("s");
    ASSERT_TRUE(john.waitForText("Are you Male or Female (M/F)? "));
    john.type("f");
    ASSERT_TRUE(john.waitForText("Sex  : F"));
    john.type("q");
    ASSERT_TRUE(john.waitForText("Quitting..."));
    john.typeLine("/WAVE");
    ASSERT_TRUE(mary.waitForText("JOHN waves her hand."));
    EXPECT_EQ(mary.printed().find("known as"), std::string::npos);
    leave(1);
    // Read after leave(1), when JOHN's door has exited and can no longer be writing the file.
    // Entry 0 is his because he joined first.
    EXPECT_EQ(readAliases(dir.file("GBNT!ALS.GBD"))[0].sex, 'F');
    leave(2);
}

TEST_F(Nodes, ActionsAreListedSearchedAndShownWithoutNamePrefix) {
    Terminal& john = join(1, "John Smith", "JOHN");
    Terminal& mary = join(2, "Mary Jones", "MARY", 'F');
    ASSERT_TRUE(john.waitForText("MARY"));

    john.typeLine("/ACTION");
    ASSERT_TRUE(john.waitForText("Action List"));
    // Each word is padded to 14 columns: "/HUG" is followed by ten spaces, "/HUGS" by nine.
    ASSERT_TRUE(john.waitForText(" /HUG          /HUGS         /WAVE         /BOW"));
    ASSERT_TRUE(john.waitForText("\n /SMILE        /GRIN         /NOD          /SHRUG"));
    ASSERT_TRUE(john.waitForText("\n /WINK"));
    auto wink = john.screen().find("/WINK");
    ASSERT_TRUE(wink.has_value());
    EXPECT_EQ(john.screen().cell(wink->row, wink->col).fg, 0x0A);  // the ninth colour character, "A"

    // A prefix finds the first slot; the target is upper-cased.
    john.typeLine("/HU mary");
    ASSERT_TRUE(mary.waitForText("JOHN gives MARY a big hug and pats his own back."));
    ASSERT_TRUE(john.waitForText("JOHN gives MARY a big hug and pats his own back."));
    // Receivers show it with no sender's prefix.
    auto line = mary.screen().find("JOHN gives MARY");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->col, 0);
    // The full word must reach the second slot even though HUG, the first, is its beginning. It
    // needs no target, while /HUG alone is turned down.
    john.typeLine("/HUGS");
    ASSERT_TRUE(mary.waitForText("JOHN hugs everybody."));
    john.typeLine("/HUG");
    ASSERT_TRUE(john.waitForText("You must specify a destination on that command. (example: /KICK John)"));
    // "her" comes from the sex MARY joined with, so the pronoun follows the sender.
    mary.typeLine("/WA");
    ASSERT_TRUE(john.waitForText("MARY waves her hand."));
    leave(1);
    leave(2);
}

// The parameter is true for a directory in place of the table and false for no table at all. No
// nodeweaver is started, so these cases run without it.
class ActionTableFailure : public ::testing::TestWithParam<bool> {};

// Missing, or a directory of that name that cannot be read as a file.
TEST_P(ActionTableFailure, IsReportedLoggedAndTheChatGoesOn) {
    TempDir dir;
    if (GetParam()) {
        // A directory exists under the name but fails when read. Unlike removed permissions, this
        // also works when the tests run as root.
        ASSERT_EQ(mkdir(dir.file("GBNT!ACT.DAT").c_str(), 0755), 0);
    }
    writeUseron(dir.file("USERON.BBS"), {{1, {.name = "John Smith"}}});
    writeFile(dir.file("GBNT!ALS.GBD"), aliasRecord(0, "JOHN SMITH", "JOHN"));
    auto door = startNode(dir, 1);
    EXPECT_TRUE(door->sysop().waitForScreen("*** ERROR : Unable to access Action Command File"));
    Terminal& john = door->caller();
    ASSERT_TRUE(chatRuns(john));
    john.typeLine("/ACTION");
    EXPECT_TRUE(john.waitForText("Sorry, no action commands have been loaded."));
    // Without a table an action word is just another unknown command.
    john.typeLine("/HUG");
    EXPECT_TRUE(john.waitForText("Unknown Command"));
    john.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_NE(readFile(dir.file("GBNT!LOG.GBD")).find("Unable to access Action Command File"),
              std::string::npos);
}

// The generator turns the bool into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(Actions, ActionTableFailure, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "unreadable" : "missing"); });

}  // namespace
}  // namespace profile
