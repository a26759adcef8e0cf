// The formats the link and the doors share: remote texts in line slots and the remote list file.
#include <gtest/gtest.h>

#include <string>

#include "common/remote_list.h"
#include "common/remote_text.h"
#include "common/shared_records.h"

namespace {

// Decodes a slot that must be valid. The length passed includes the NUL after the text.
RemoteText decoded(const std::string& slot) {
    RemoteText text;
    EXPECT_TRUE(decodeRemoteText(slot.c_str(), slot.size() + 1, text)) << slot;
    return text;
}

TEST(RemoteText, EveryKindComesBackAsItWent) {
    for (RemoteKind kind :
         {RemoteKind::Said, RemoteKind::Acted, RemoteKind::Entered, RemoteKind::Left, RemoteKind::Dropped,
          RemoteKind::TimedOut, RemoteKind::OutOfReach, RemoteKind::BackInReach}) {
        const auto slots = encodeRemoteText(kind, "ANN LEE", "ALPHA", "hello \x82t\x82");
        // A short text fits one slot whatever its kind, and the slot stays below REMOTE_SLOT_TEXT
        // so that a NUL still fits.
        ASSERT_EQ(slots.size(), 1u);
        ASSERT_LT(slots[0].size(), REMOTE_SLOT_TEXT);
        const RemoteText text = decoded(slots[0]);
        EXPECT_EQ(text.kind, kind);
        EXPECT_STREQ(text.name, "ANN LEE");
        EXPECT_STREQ(text.board, "ALPHA");
        EXPECT_STREQ(text.text, "hello \x82t\x82");  // CP437 stays
    }
}

TEST(RemoteText, LongSaidTextsGoInPartsThatJoinToTheText) {
    std::string text;
    // The numbered words make 270 characters and the run of x another 200. That run has no blank
    // to cut at, so it must be split inside the word.
    for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
    text += std::string(200, 'x');  // and a word longer than a slot
    const std::string name(40, 'N');
    const auto slots = encodeRemoteText(RemoteKind::Said, name, "B", text);
    ASSERT_GT(slots.size(), 4u);
    std::string joined;
    for (size_t i = 0; i < slots.size(); ++i) {
        ASSERT_LT(slots[i].size(), REMOTE_SLOT_TEXT);
        const RemoteText part = decoded(slots[i]);
        // Only the last part has the kind Said. Those before it are SaidMore, which tells a reader
        // that the text goes on.
        EXPECT_EQ(part.kind, i + 1 == slots.size() ? RemoteKind::Said : RemoteKind::SaidMore);
        // Each part repeats the name, cut to REMOTE_FIELD_MAX, so it can be read without the
        // others.
        EXPECT_EQ(std::string(part.name), name.substr(0, REMOTE_FIELD_MAX));
        // The parts are joined with nothing between them, so a blank at a cut has to stay in one
        // of the two parts.
        joined += part.text;
    }
    EXPECT_EQ(joined, text);
    // Other kinds never take more than one slot.
    EXPECT_EQ(encodeRemoteText(RemoteKind::Acted, "", "B", text).size(), 1u);
}

TEST(RemoteText, ControlBytesNeverLeaveAField) {
    const auto slots =
        encodeRemoteText(RemoteKind::Said, "A\x1f\x01", std::string("B\0C", 3), "t\r\n\x1b\x1f");
    ASSERT_EQ(slots.size(), 1u);
    const RemoteText text = decoded(slots[0]);
    // Each control byte becomes one "?", so the length of a field does not change. The NUL inside
    // the board name counts too, which is why that string is built with an explicit length of 3.
    EXPECT_STREQ(text.name, "A??");
    EXPECT_STREQ(text.board, "B?C");
    EXPECT_STREQ(text.text, "t????");
}

TEST(RemoteText, WhatIsNotOneIsRefused) {
    const std::string field(1, REMOTE_FIELD_END);
    // A slot is the TEXT_REMOTE byte, a kind letter, the name and the board, each closed by
    // REMOTE_FIELD_END, and then the text up to the end. remote says whether the decoder should
    // accept it.
    struct Case {
        std::string slot;
        bool remote;
    } cases[] = {
        {"plain text", false},
        {std::string(1, TEXT_SYSTEM) + "S" + "A" + field + "B" + field + "x", false},
        {std::string(1, TEXT_REMOTE) + "Z" + "A" + field + "B" + field + "x", false},  // unknown kind
        {std::string(1, TEXT_REMOTE) + "S" + "A" + field + "B", false},                // board unended
        {std::string(1, TEXT_REMOTE) + "S" + "A", false},
        {std::string(1, TEXT_REMOTE) + "S" + field + field, true},  // empty fields
        // Fields longer than their bound are cut, never overrun.
        {std::string(1, TEXT_REMOTE) + "S" + std::string(70, 'n') + field + "B" + field + "x", true},
    };
    for (const Case& c : cases) {
        RemoteText text;
        // The length leaves out the NUL here, so the decoder has to find the end of the text by
        // the count alone.
        EXPECT_EQ(decodeRemoteText(c.slot.c_str(), c.slot.size(), text), c.remote) << c.slot;
        EXPECT_LE(std::string(text.name).size(), REMOTE_FIELD_MAX);
    }
    // A slot read as it lies in the file, with no NUL at its end.
    std::string full = encodeRemoteText(RemoteKind::Said, "A", "B", std::string(200, 't'))[0];
    // The slot is now filled to its last byte. The decoded text is still shorter than a slot,
    // because the marker, the kind and the two fields take their share.
    full.resize(REMOTE_SLOT_TEXT, 't');
    RemoteText text;
    ASSERT_TRUE(decodeRemoteText(full.data(), full.size(), text));
    EXPECT_LT(std::string(text.text).size(), REMOTE_SLOT_TEXT);
}

TEST(RemoteList, WritesAndReadsBack) {
    RemoteList list;
    list.up = true;
    // The three values of an entry are the room, the name and the board.
    list.entries = {{"PUBLIC", "ANN LEE", "ALPHA"}, {"CHAT", "BOB", "BETA"}};
    RemoteList back;
    ASSERT_TRUE(parseRemoteList(formatRemoteList(list), back));
    EXPECT_TRUE(back.up);
    EXPECT_EQ(back.entries, list.entries);
    // A list written without a node number reads back as node 0.
    EXPECT_EQ(back.node, 0);
    list.up = false;
    list.node = 49;
    // back still holds the entries and state of the first list, so parsing must overwrite up and
    // node.
    ASSERT_TRUE(parseRemoteList(formatRemoteList(list), back));
    EXPECT_FALSE(back.up);
    EXPECT_EQ(back.node, 49);
    // The number is refused when it is too large or followed by other characters, and the state
    // has to be a known word.
    for (const char* head : {"GBNET-LINK UP 256\n", "GBNET-LINK UP 4x\n", "GBNET-LINK SIDEWAYS 4\n"})
        EXPECT_FALSE(parseRemoteList(head, back)) << head;
}

TEST(RemoteList, OddFilesAreReadWithinBounds) {
    RemoteList list;
    EXPECT_FALSE(parseRemoteList("", list));
    EXPECT_FALSE(parseRemoteList("something else\n", list));
    // Three lines follow the head and only the last is kept. The CR after UP does no harm, and the
    // escape byte in the name is dropped, not turned into "?" as in a remote text.
    ASSERT_TRUE(parseRemoteList("GBNET-LINK UP\r\nno tabs\nPUBLIC\t\tB\nPUBLIC\tA\x1b[2J\tB\n", list));
    ASSERT_EQ(list.entries.size(), 1u);  // a line without a name or without fields is skipped
    EXPECT_EQ(list.entries[0].name, "A[2J");
    std::string many = "GBNET-LINK UP\n";
    for (size_t i = 0; i < REMOTE_LIST_MAX + 50; ++i) many += "PUBLIC\t" + std::string(100, 'n') + "\tB\n";
    // Lines past REMOTE_LIST_MAX are left out without failing the parse, and the names of 100
    // characters are cut to 40.
    ASSERT_TRUE(parseRemoteList(many, list));
    EXPECT_EQ(list.entries.size(), REMOTE_LIST_MAX);
    EXPECT_EQ(list.entries[0].name.size(), 40u);
}

}  // namespace
