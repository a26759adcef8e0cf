// Posting through the line ring.
#include "door/store/line_ring.h"

#include <algorithm>

#include "platform/dosfile.h"
#include "platform/syscalls.h"
#include "tests/support/store_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

TEST_F(LineRing, PostsWrapAroundTheRingAfterForty) {
    for (int i = 1; i <= 41; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "line %d", i);
        postLine(1, text);
        EXPECT_EQ(lastPostedSlot(), i % 40) << i;
    }
    EXPECT_EQ(rooms()[0].lastSlot, 1);
    EXPECT_EQ(rooms()[1].lastSlot, 0);  // the other room's count is its own
    auto ring = lines();
    ASSERT_EQ(ring.size(), 40u);
    EXPECT_STREQ(ring[0].text, "line 40");
    EXPECT_STREQ(ring[1].text, "line 41");
    EXPECT_STREQ(ring[39].text, "line 39");
    EXPECT_EQ(ring[1].node, 4);
    EXPECT_EQ(ring[1].room, 1);
    // The 41st post reuses a slot, so the file stays at 40 records of 83 bytes.
    EXPECT_EQ(fileSize("GBNT!LIN.GBD"), 40 * 83);
}

std::vector<int>& committed() {
    static std::vector<int> fds;
    return fds;
}

// Notes the descriptor and still runs the real fsync, so the posting code gets a true result.
int recordCommit(int fd) {
    committed().push_back(fd);
    return realSysCalls().fsync(fd);
}

TEST_F(LineRing, OptionECommitsTheLineFileOfEveryPost) {
    SysCalls calls = realSysCalls();
    calls.fsync = recordCommit;
    setSysCalls(calls);
    // The list is static and outlives a single test, so it is emptied before counting.
    committed().clear();
    postLine(1, "not committed");
    EXPECT_TRUE(committed().empty());
    toggles().setCommit(true);
    postLine(1, "committed");
    postLine(WHISPER_BASE + 2, "whisper committed");
    resetSysCalls();
    // One entry for each of the two posts made with the option on, and no other file's descriptor
    // among them.
    EXPECT_EQ(committed(), (std::vector<int>{files().lineFile, files().lineFile}));
    EXPECT_STREQ(lines()[3].text, "whisper committed");  // slots 1, 2, 3
}

}  // namespace
