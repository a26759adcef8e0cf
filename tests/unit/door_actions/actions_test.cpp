// Action words: the table, the search, the list and the expansion of a sentence.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/table_records.h"
#include "door/actions/actions.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/commands/parser.h"
#include "door/profile/alias.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

// Both pointers are borrowed, so the strings must outlive the loadTable call that copies them into
// records.
struct Slot {
    const char* word;
    const char* text;
};

class ActionsTest : public ProfileTest {
  protected:
    // Writes GBNT!ACT.DAT the way the action table creator does and loads it.
    void loadTable(const std::vector<Slot>& slots) {
        // Zeroed first, so slots beyond the given ones stay blank. The caller must pass no more
        // than the table has room for, as the loop doesn't check.
        ActionTable table{};
        for (std::size_t i = 0; i < slots.size(); ++i)
            setActionRecord(table.slots[i], slots[i].word, slots[i].text);
        unsigned char bytes[ACTION_TABLE_SIZE];
        encodeActionTable(table, bytes);
        writeFile(path("GBNT!ACT.DAT"), std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
        loadActionTable();
        ASSERT_NE(door::actions::actionState().actionTable, nullptr);
    }

    // The command line after the action word, as the parser leaves it.
    void arguments(const char* rest) { setArguments(rest); }

    // What the action posted for the room (without the marker byte), or
    // "<nothing>" when nothing was posted.
    std::string posted() {
        // A missing file reads as empty as well, so this covers a room file that was never
        // created. After several actions the result is the latest line.
        if (readFile(path("GBNT!LIN.GBD")).empty()) return "<nothing>";
        std::string text = lastPosted();
        EXPECT_FALSE(text.empty());
        // The prefix makes the caller's comparison fail while still showing the text that was
        // posted.
        if (text.empty() || text[0] != TEXT_SYSTEM) return "<no marker>" + text;
        return text.substr(1);
    }
};

// The name becomes part of the gtest test name, so it may hold letters, digits and underscores but
// no blanks.
struct ExpansionCase {
    const char* name;
    const char* sentence;
    char sex;
    const char* args;
    const char* expected;  // posted text after the marker; nullptr: nothing posted
};

// Each row isolates one rule. In "%x100%% done%" the pairs "%x" and "%%" go, and so does the lone
// "%" at the end, which leaves "100 done". A run of "@" counts as one mark, and the end of the
// sentence closes an alternative left open. A target of blanks counts as no target.
const ExpansionCase expansionCases[] = {
    {"name_only", "%1 waves.", 'M', "", "JOHN waves."},
    {"target_upper_cased", "%1 hugs %2.", 'M', "mary", "JOHN hugs MARY."},
    {"target_is_whole_rest_and_repeats", "%1 hugs %2, %2!", 'M', "  mary jane",
     "JOHN hugs MARY JANE, MARY JANE!"},
    {"target_ignored_without_placeholder", "%1 yawns.", 'M', "mary", "JOHN yawns."},
    {"target_missing", "%1 hugs %2.", 'M', "   ", nullptr},
    {"other_percent_pairs_dropped", "%x100%% done%", 'M', "", "100 done"},
    {"male_alternative", "%1 waves @his@her@ hand.", 'M', "", "JOHN waves his hand."},
    {"female_alternative", "%1 waves @his@her@ hand.", 'F', "", "JOHN waves her hand."},
    {"runs_of_marks_male", "pats @@his@@@her@@ own back.", 'M', "", "pats his own back."},
    {"runs_of_marks_female", "pats @@his@@@her@@ own back.", 'F', "", "pats her own back."},
    {"unclosed_alternative_female", "smiles at @him@her", 'F', "", "smiles at her"},
    {"unclosed_alternative_male", "smiles at @him", 'M', "", "smiles at him"},
    {"case_of_sentence_kept", "%1 gives %2 a Big hug.", 'M', "Mary", "JOHN gives MARY a Big hug."},
};

class ExpansionTest : public ActionsTest, public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(ExpansionTest, PostsTheExpandedSentence) {
    const ExpansionCase& c = GetParam();
    loadTable({{"ACT", c.sentence}});
    currentAlias().sex = c.sex;
    arguments(c.args);
    // The result is dropped on purpose: it takes away earlier output, so the text fetched after
    // the action is the action's own.
    shown();
    // True means the word was found, not that a line was posted: the case without a target expects
    // true as well.
    EXPECT_TRUE(performAction("ACT"));
    std::string screen = shown();
    if (c.expected == nullptr) {
        EXPECT_EQ(posted(), "<nothing>");
        EXPECT_NE(screen.find("You must specify a destination on that command. (example: /KICK John)"),
                  std::string::npos)
            << screen;
    } else {
        EXPECT_EQ(posted(), c.expected);
        // The actor reads the same sentence, without the marker.
        EXPECT_NE(screen.find(c.expected), std::string::npos) << screen;
    }
}

INSTANTIATE_TEST_SUITE_P(Sentences, ExpansionTest, ::testing::ValuesIn(expansionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionsTest, ExpandedTextIsCutToEightyBytesWithItsMarker) {
    loadTable({{"SHOUT", "%1 shouts %2 %2"}});
    currentAlias().sex = 'M';
    arguments("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
    ASSERT_TRUE(performAction("SHOUT"));
    std::string text = posted();
    // "JOHN shouts " takes 12 bytes, the 52 letters bring it to 64 and the blank to 65, so 14
    // letters of the second copy (A to N) still fit in 79.
    EXPECT_EQ(text.size(), 79u);  // 80 bytes with the marker
    EXPECT_EQ(text,
              std::string("JOHN shouts ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDEFGHIJKLMN"));
}

TEST_F(ActionsTest, PrefixSearchTakesTheFirstSlotInTableOrder) {
    // "HU" and "HUG" both begin the first slot's word and stop there. "HUGS" is longer than "HUG",
    // so it falls through to the second slot, and "HUGSX" is the beginning of neither.
    loadTable({{"HUG", "hug"}, {"HUGS", "hugs"}});
    for (auto [typed, expected] : {std::pair{"HU", "hug"}, {"HUG", "hug"}, {"HUGS", "hugs"}}) {
        ASSERT_TRUE(performAction(typed)) << typed;
        EXPECT_EQ(posted(), expected) << typed;
    }
    EXPECT_FALSE(performAction("HUGSX"));
    EXPECT_FALSE(performAction("WAVE"));

    freeActionTable();
    // The same words in reverse order: "HUG" now gets "hugs", because an exact match further down
    // doesn't beat an earlier prefix match.
    loadTable({{"HUGS", "hugs"}, {"HUG", "hug"}});
    ASSERT_TRUE(performAction("HUG"));
    EXPECT_EQ(posted(), "hugs");
}

TEST_F(ActionsTest, EmptySlotHidesTheRestFromSearchAndList) {
    // HUG is stored in the third slot, but the blank second slot ends both the search and the list
    // before it is reached.
    loadTable({{"WAVE", "waves"}, {"", ""}, {"HUG", "hugs"}});
    EXPECT_FALSE(performAction("HUG"));
    EXPECT_TRUE(performAction("WAVE"));
    shown();
    listActions();
    std::string list = shown();
    EXPECT_NE(list.find("/WAVE"), std::string::npos);
    EXPECT_EQ(list.find("/HUG"), std::string::npos);
}

TEST_F(ActionsTest, ListCyclesColoursFourWordsALine) {
    // Nine words give two full rows and a third with a single word, and the ninth is also the
    // first whose colour character is a letter.
    const char* words[] = {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE"};
    std::vector<Slot> slots;
    for (const char* w : words) slots.push_back({w, "x"});
    loadTable(slots);
    listActions();
    // Find the screen rows of the list.
    int first = 0;
    // Screen rows start at 1, so 0 is free to mean that the heading wasn't found. If the heading
    // shows more than once, the lowest one counts.
    for (int r = 1; r <= 25; ++r)
        if (row(r) == "Action List") first = r + 1;
    ASSERT_NE(first, 0);
    // Each word starts 14 columns after the one before it, which puts the slashes in columns 2,
    // 16, 30 and 44.
    EXPECT_EQ(row(first), " /ONE          /TWO          /THREE        /FOUR");
    EXPECT_EQ(row(first + 1), " /FIVE         /SIX          /SEVEN        /EIGHT");
    EXPECT_EQ(row(first + 2), " /NINE");
    EXPECT_EQ(row(first + 3), "");
    // "9" for the first word, then on by one character code: the ninth is "A".
    EXPECT_EQ(attrAt(3, first), 0x09);
    // Column 3 is the first letter after the slash. Eight steps on from "9" (code 57) is code 65,
    // "A", read as colour 10.
    EXPECT_EQ(attrAt(3, first + 2), 0x0A);
}

TEST_F(ActionsTest, ListColoursRunThroughFourteenCharactersAndStartAgain) {
    std::vector<std::string> names;
    // All names are built before any pointer is taken: a growing vector moves its strings, which
    // would leave earlier c_str() pointers dangling.
    for (int i = 1; i <= 16; ++i) names.push_back("W" + std::to_string(i));
    std::vector<Slot> slots;
    for (auto& n : names) slots.push_back({n.c_str(), "x"});
    loadTable(slots);
    listActions();
    int first = 0;
    for (int r = 1; r <= 25; ++r)
        if (row(r) == "Action List") first = r + 1;
    // Stops here if there is no heading, since the rows computed from it below would be
    // meaningless.
    ASSERT_NE(first, 0);
    // The colour characters "9", ":" ... "@", "A" ... "F" as the colour-code
    // language reads them, then "9" again for the 15th word.
    const uint8_t expected[16] = {9, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 9, 3};
    // For i = 5 the row is first + 1 and the column 1 + 1 * 14 + 1 = 16, the slash of "/W6". From
    // ":" on, the expected colour is the character code less 55: ":" (58) gives 3, "@" (64) gives
    // 9 and "A" (65) gives 10.
    for (int i = 0; i < 16; ++i) {
        int r = first + i / 4;
        int col = 1 + (i % 4) * 14 + 1;  // the "/" after the leading blank
        EXPECT_EQ(row(r).substr(std::size_t(col - 1), names[i].size() + 1), "/" + names[i]) << i;
        EXPECT_EQ(attrAt(col, r), expected[i]) << names[i];
    }
}

TEST_F(ActionsTest, UnreadableTableIsReportedAndLogged) {
    // A directory where the table should be: it cannot be opened as a file.
    ASSERT_EQ(mkdir(path("GBNT!ACT.DAT").c_str(), 0755), 0);
    loadActionTable();
    EXPECT_EQ(door::actions::actionState().actionTable, nullptr);
    EXPECT_NE(shown().find("*** ERROR : Unable to access Action Command File"), std::string::npos);
    EXPECT_NE(readFile(path("GBNT!LOG.GBD")).find("Unable to access Action Command File"), std::string::npos);
    // With no table loaded, a search must report the word as unknown instead of following the null
    // pointer.
    EXPECT_FALSE(performAction("HUG"));
}

TEST_F(ActionsTest, FullTableStopsAfterTheLastSlot) {
    std::vector<std::string> names;
    std::vector<Slot> slots;
    // Fills every slot, so no blank one is left to end the search and the slot count has to. The
    // names run from W0 to W58, which ties the two checks below to a table of 59 slots.
    for (int i = 0; i < ACTION_SLOTS; ++i) names.push_back("W" + std::to_string(i));
    for (auto& n : names) slots.push_back({n.c_str(), "x"});
    loadTable(slots);
    EXPECT_EQ(door::actions::actionState().slotCount, ACTION_SLOTS);
    EXPECT_TRUE(performAction("W58"));
    EXPECT_FALSE(performAction("W59"));
}

TEST_F(ActionsTest, MissingTableIsReportedAndLoggedAndNothingIsLoaded) {
    loadActionTable();
    EXPECT_EQ(door::actions::actionState().actionTable, nullptr);
    std::string screen = shown();
    EXPECT_NE(screen.find("*** ERROR : Unable to access Action Command File"), std::string::npos) << screen;
    EXPECT_NE(readFile(path("GBNT!LOG.GBD")).find("Unable to access Action Command File"), std::string::npos);
    EXPECT_FALSE(performAction("HUG"));
    // The list has to cope with the null table too, and tells the user so instead of printing an
    // empty heading.
    listActions();
    EXPECT_NE(shown().find("Sorry, no action commands have been loaded."), std::string::npos);
}

TEST_F(ActionsTest, DamagedTableKeepsEveryTextInsideItsField) {
    // No NUL anywhere: words and sentences must still end inside their fields.
    writeFile(path("GBNT!ACT.DAT"), std::string(ACTION_RECORD_SIZE * 2 + 17, 'A'));
    loadActionTable();
    ASSERT_NE(door::actions::actionState().actionTable, nullptr);
    // The file holds two whole records and 17 bytes of a third; the incomplete tail isn't counted
    // as a slot.
    EXPECT_EQ(door::actions::actionState().slotCount, 2);
    ASSERT_TRUE(performAction("AAAAAAAAAA"));
    // The sentence has no end of its own, so the 80-byte limit cuts it: one byte for the marker
    // and 79 for the text.
    EXPECT_EQ(posted(), std::string(79, 'A'));
}

}  // namespace
