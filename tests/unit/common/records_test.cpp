/*
 * Checks the byte layout of the little-endian helpers, the question record and the action table.
 * Records are encoded and compared byte by byte at fixed offsets, or decoded from images full of
 * junk to see that every text gets its terminator. Numbers lie low byte first.
 */
#include "common/little_endian.h"
#include "common/table_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(LittleEndian, RoundTripsAndByteOrder) {
    unsigned char b[4];
    putLE16(b, 0x1234);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(getLE16(b), 0x1234);
    putLE32(b, 0xA1B2C3D4u);
    EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(getLE32(b), 0xA1B2C3D4u);
}

TEST(QuestionRecord, EncodesTheFileLayout) {
    unsigned char bytes[QUESTION_RECORD_SIZE];
    // The name takes bytes 0 to 20, the length 21 and 22, the offset 23 and 24. Both numbers are
    // below 256, so their high bytes stay zero.
    encodeQuestionRecord(makeQuestionRecord("CITY", 26, 47), bytes);
    std::vector<unsigned char> expected(QUESTION_RECORD_SIZE, 0);
    std::memcpy(expected.data(), "CITY", 4);
    expected[21] = 26;
    expected[23] = 47;
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof bytes), expected);
}

TEST(QuestionRecord, NumbersAreSignedSixteenBitLittleEndian) {
    // 300 is 0x012C and is stored as 2C 01, while -2 is 0xFFFE and is stored as FE FF.
    QuestionRecord r = makeQuestionRecord("X", 300, -2);
    EXPECT_EQ(r.lengthBytes[0], 0x2C);
    EXPECT_EQ(r.lengthBytes[1], 0x01);
    EXPECT_EQ(r.offsetBytes[0], 0xFE);
    EXPECT_EQ(r.offsetBytes[1], 0xFF);
    EXPECT_EQ(r.length(), 300);
    EXPECT_EQ(r.offset(), -2);
    r.setOffset(32767);
    EXPECT_EQ(r.offset(), 32767);
}

TEST(QuestionRecord, NameIsCutToTwentyAndPaddedWithNul) {
    // The 26 letters are cut after T, the twentieth, which leaves the last byte of the field for
    // the NUL.
    QuestionRecord r = makeQuestionRecord("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 0);
    EXPECT_STREQ(r.name, "ABCDEFGHIJKLMNOPQRST");
    QuestionRecord s = makeQuestionRecord("AB", 1, 0);
    for (std::size_t i = 2; i < QUESTION_NAME_SIZE; ++i) EXPECT_EQ(s.name[i], '\0') << i;
}

TEST(QuestionRecord, DecodeTerminatesTheName) {
    unsigned char bytes[QUESTION_RECORD_SIZE];
    // The name field holds no NUL at all, so decoding has to give up its last byte for one and 20
    // of the 21 characters remain.
    std::memset(bytes, 'Q', sizeof bytes);
    bytes[21] = 5;
    bytes[22] = 0;
    bytes[23] = 0x2B;
    bytes[24] = 0;
    QuestionRecord r = decodeQuestionRecord(bytes);
    EXPECT_EQ(std::string(r.name), std::string(20, 'Q'));
    EXPECT_EQ(r.length(), 5);
    EXPECT_EQ(r.offset(), 43);
}

TEST(ActionRecord, SetFillsBothFieldsWithBoundsAndZeros) {
    ActionRecord r;
    // The fill shows that both fields are written to their ends. The second, shorter call must
    // also clear what the first left behind: after "HUG" no letter of "HUGHUGHUGH" may remain.
    std::memset(&r, 0x55, sizeof r);
    setActionRecord(r, "HUGHUGHUGHUG", std::string(90, 't').c_str());
    EXPECT_STREQ(r.word, "HUGHUGHUGH");
    EXPECT_EQ(std::string(r.text), std::string(80, 't'));
    setActionRecord(r, "HUG", "%1 hugs %2.");
    EXPECT_STREQ(r.word, "HUG");
    EXPECT_STREQ(r.text, "%1 hugs %2.");
    for (std::size_t i = 3; i < ACTION_WORD_SIZE; ++i) EXPECT_EQ(r.word[i], '\0');
    for (std::size_t i = 11; i < ACTION_TEXT_SIZE; ++i) EXPECT_EQ(r.text[i], '\0');
}

TEST(ActionTable, EncodesSlotsAtNinetyTwoByteSteps) {
    static ActionTable table{};
    setActionRecord(table.slots[0], "WAVE", "%1 waves.");
    // A slot is 11 bytes of word and 81 of text, so slot 58 starts at byte 5336 and its text at
    // 5347.
    setActionRecord(table.slots[58], "LAST", "end");
    static unsigned char bytes[ACTION_TABLE_SIZE];
    encodeActionTable(table, bytes);
    EXPECT_EQ(std::memcmp(bytes, "WAVE\0", 5), 0);
    EXPECT_EQ(std::memcmp(bytes + 11, "%1 waves.\0", 10), 0);
    EXPECT_EQ(std::memcmp(bytes + 58 * 92, "LAST\0", 5), 0);
    EXPECT_EQ(std::memcmp(bytes + 58 * 92 + 11, "end\0", 4), 0);
    EXPECT_EQ(bytes[92], 0);
}

TEST(ActionTable, DecodeOfShortOrDirtyImages) {
    static unsigned char bytes[ACTION_TABLE_SIZE];
    std::memset(bytes, 'w', sizeof bytes);
    static ActionTable table;
    // The 97 bytes cover slot 0 and five bytes of slot 1, whose word becomes "wwwww". What lies
    // beyond the given length reads as zero, so slot 2 is empty.
    decodeActionTable(bytes, 92 + 5, table);
    EXPECT_EQ(std::string(table.slots[0].word), std::string(10, 'w'));
    EXPECT_EQ(std::string(table.slots[0].text), std::string(80, 'w'));
    EXPECT_STREQ(table.slots[1].word, "wwwww");
    EXPECT_STREQ(table.slots[2].word, "");
    // An empty image is allowed to be null and clears the words decoded before.
    decodeActionTable(nullptr, 0, table);
    EXPECT_STREQ(table.slots[0].word, "");
}

}  // namespace
