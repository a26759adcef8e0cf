// What the door writes to the shared files comes from fully set memory: after the text of a name
// field every byte is zero, whatever the door's stack or an earlier name held there.
#include <cstring>
#include <string>

#include "tests/support/store_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

using UnusedBytes = StoreFixture;

// Leaves the stack below the caller full of a pattern, where the next call's locals will lie.
[[gnu::noinline]] void dirtyStack() {
    volatile unsigned char junk[8192];
    for (unsigned char& byte : const_cast<unsigned char(&)[8192]>(junk)) byte = 0xA5;
}

// The bytes of a field after its text's NUL: all zero.
::testing::AssertionResult zeroAfterText(const char* field, size_t size) {
    const size_t length = strnlen(field, size);
    for (size_t i = length; i < size; ++i) {
        if (field[i] != 0)
            return ::testing::AssertionFailure() << "byte " << i << " of \"" << std::string(field, length)
                                                 << "\" is " << int(uint8_t(field[i]));
    }
    return ::testing::AssertionSuccess();
}

TEST_F(UnusedBytes, NodeRecordsHoldNothingAfterTheName) {
    openFiles();
    const struct {
        const char* name;
        bool nameOnly;
    } cases[] = {
        {"A CALLER WITH A RATHER LONG NAME", false},
        {"BOB", false},  // shorter than the one before
        {"ANN", true},   // the name alone (a drop file's), initials kept
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dirtyStack();
        if (c.nameOnly)
            setOwnNameOnly(c.name);
        else
            setOwnName(c.name);
        ASSERT_EQ(writeNodeRecord(), int(sizeof(NodeRecord)));
        const auto table = readRecords<NodeRecord>("GBNT!USR.GBD");
        ASSERT_EQ(table.size(), 4u);
        EXPECT_STREQ(table[3].name, c.name);
        EXPECT_TRUE(zeroAfterText(table[3].name, sizeof table[3].name));
    }
    // The caller leaves: the record names nobody, with no trace of the name it had.
    setOwnName("CAROL ANN SMITH");
    ASSERT_EQ(writeNodeRecord(), int(sizeof(NodeRecord)));
    clearOwnName();
    ASSERT_EQ(writeNodeRecord(), int(sizeof(NodeRecord)));
    const auto table = readRecords<NodeRecord>("GBNT!USR.GBD");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_TRUE(zeroAfterText(table[3].name, sizeof table[3].name));
    // Nodes below this one that nobody wrote are zero through and through.
    const NodeRecord none{};
    for (int n = 0; n < 3; ++n) EXPECT_EQ(std::memcmp(&table[n], &none, sizeof none), 0) << n;
}

TEST_F(UnusedBytes, RoomRecordsHoldNothingAfterTheName) {
    openFiles();
    setOwnName("JOHN SMITH");
    // Each room is left before the next is made, so each new one takes the freed slot of a longer
    // name.
    for (const char* name : {"A ROOM WITH A VERY LONG NAME INDEED", "/HUSH", "GAMES", "PUBLIC"}) {
        SCOPED_TRACE(name);
        dirtyStack();
        ASSERT_EQ(joinRoom(name), JoinResult::Joined);
        const auto all = rooms();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_STREQ(all[0].name, name);
        EXPECT_TRUE(zeroAfterText(all[0].name, sizeof all[0].name));
        leaveRoom();
    }
}

}  // namespace
