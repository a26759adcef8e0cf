/*
 * Checks a splitter that cuts a text into words in place, a prefix test and an upper-case
 * conversion. nextWord takes the text on the first call and nullptr to go on from a saved
 * position, which nextWordPosition shows and setNextWordPosition moves. The splitter writes a NUL
 * after a word, so it is given writable arrays.
 */
#include "common/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splits text completely: the first call with the text, the rest without.
std::vector<std::string> splitAll(char* text, int words) {
    std::vector<std::string> out;
    out.emplace_back(nextWord(text));
    // The caller gives the count because the end of the text shows as empty words, not as a null
    // pointer.
    for (int i = 1; i < words; ++i) out.emplace_back(nextWord(nullptr));
    return out;
}

TEST(NextWord, SplitsAtSingleBlanksAndKeepsTheRest) {
    char text[] = "  PAGE  3 hello there";
    char* word = nextWord(text);
    EXPECT_STREQ(word, "PAGE");
    // The blank that ended the word is now NUL; the rest starts right after it.
    EXPECT_EQ(word + 4, text + 6);
    EXPECT_EQ(text[6], '\0');
    // Only the one blank that ended PAGE is used up. The second is still there and is skipped by
    // the next call.
    EXPECT_STREQ(nextWordPosition(), " 3 hello there");
    EXPECT_STREQ(nextWord(nullptr), "3");
    EXPECT_STREQ(nextWordPosition(), "hello there");
}

TEST(NextWord, WordAtTheEndLeavesAnEmptyRest) {
    char text[] = "JOIN";
    EXPECT_STREQ(nextWord(text), "JOIN");
    // The position stops on the NUL and does not pass it, so more calls keep returning empty
    // words.
    EXPECT_EQ(nextWordPosition(), text + 4);
    EXPECT_STREQ(nextWord(nullptr), "");
    EXPECT_STREQ(nextWord(nullptr), "");
}

TEST(NextWord, EmptyAndBlankTextsGiveEmptyWords) {
    char empty[] = "";
    EXPECT_STREQ(nextWord(empty), "");
    char blanks[] = "     ";
    EXPECT_STREQ(nextWord(blanks), "");
    EXPECT_EQ(nextWordPosition(), blanks + 5);
}

TEST(NextWord, OnlyTheSpaceIsABlank) {
    char text[] = "\tHUG\tMARY ME";
    // A tab does not separate words, so it stays part of the first one.
    EXPECT_EQ(splitAll(text, 3), (std::vector<std::string>{"\tHUG\tMARY", "ME", ""}));
}

TEST(NextWord, SavedPositionCanBeMoved) {
    char first[] = "PAGE 4 hi";
    nextWord(first);
    char copy[160] = "7 a message";
    // The splitter now goes on in copy, and the unread "4 hi" of the first text is left alone.
    setNextWordPosition(copy);
    EXPECT_STREQ(nextWord(nullptr), "7");
    EXPECT_STREQ(nextWordPosition(), "a message");
}

struct PrefixCase {
    const char* text;
    const char* prefix;
    bool expected;
};

TEST(StartsWith, Cases) {
    // An empty prefix fits any text, case matters, and a prefix longer than the text never fits.
    const PrefixCase cases[] = {
        {"COM1", "COM", true}, {"COM", "COM", true},   {"CO", "COM", false},       {"", "", true},
        {"ANY", "", true},     {"com1", "COM", false}, {"LISTCONF", "LIST", true}, {"LIST", "LISTC", false},
        {"GR", "GRX", false},
    };
    for (const PrefixCase& c : cases) {
        EXPECT_EQ(startsWith(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
    }
}

TEST(UpperCaseText, OnlyLettersAToZChange) {
    // "{" comes right after z in ASCII and tests the upper bound, and the two bytes above 0x7F
    // must stay as they are.
    char text[] = "hug mary 12 \x84\xE1z{";
    upperCaseText(text);
    EXPECT_STREQ(text, "HUG MARY 12 \x84\xE1Z{");
}

}  // namespace
