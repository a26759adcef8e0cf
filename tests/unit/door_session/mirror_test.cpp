// The headless door's copy of its local screen: written from the wait loop's before-sleep hook,
// at most once a quarter second, and only when the screen changed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "door/session/session_internal.h"
#include "platform/event_loop.h"
#include "platform/syscalls.h"
#include "tests/support/session_fixture.h"

#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

// Runs the screen mirror on a fake clock and counts the writes that reach its file. The two
// replacement calls share these variables with the tests: a test moves fakeMs on, puts text on the
// console, takes a turn of the event loop, then compares the write count and the file's content.
// The calls must be in place before the mirror opens, and the file must exist before its inode can
// be read.
uint64_t fakeMs = 1000000;
int mirrorWrites = 0;
ino_t mirrorInode = 0;

int fakeClock(clockid_t, struct timespec* ts) {
    // The clock id is ignored, so all clocks show the same time: 1000040 ms becomes 1000 s and
    // 40000000 ns.
    ts->tv_sec = time_t(fakeMs / 1000);
    ts->tv_nsec = long(fakeMs % 1000) * 1000000L;
    return 0;
}
ssize_t countingWrite(int fd, const void* data, size_t n) {
    struct stat st {};
    // A write call knows only its descriptor, so the file is recognised by its inode; writes to
    // other files go through uncounted.
    if (fstat(fd, &st) == 0 && st.st_ino == mirrorInode) ++mirrorWrites;
    return realSysCalls().write(fd, data, n);
}

class MirrorTest : public DoorStateTest {
  protected:
    void SetUp() override {
        DoorStateTest::SetUp();
        setenv("GBNET_CONSOLE", "none", 1);
        snprintf(startupConfig().nodePath, PATH_FIELD, "%s", dir.slash().c_str());
        startupConfig().node = 4;
        SysCalls calls = realSysCalls();
        calls.clockGettime = fakeClock;
        calls.write = countingWrite;
        setSysCalls(calls);
        char* argv[] = {const_cast<char*>("GBNET!"), nullptr};
        attachLocalTerminal(1, argv);
        openMirror(true);
        struct stat st {};
        ASSERT_EQ(stat((dir.slash() + "GBNT!LCL.4").c_str(), &st), 0);
        mirrorInode = st.st_ino;
        // The count starts after the opening, so whatever opening the mirror writes does not show
        // in a test's numbers.
        mirrorWrites = 0;
    }
    void TearDown() override {
        // Closing can still write what waits, so it comes while the fake clock and the counting
        // write are in place.
        closeMirror();
        resetSysCalls();
        unsetenv("GBNET_CONSOLE");
        DoorStateTest::TearDown();
    }
    std::string copy() const {
        std::ifstream in(dir.slash() + "GBNT!LCL.4", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One turn of the wait loop that does not block: its before-sleep hooks run.
    static void turn() { eventLoop().runOnce(0); }
    TempDirectory dir;
};

TEST_F(MirrorTest, KeystrokesInAQuarterSecondAreOneWrite) {
    consolePuts("a");
    turn();
    EXPECT_EQ(mirrorWrites, 1) << "the first change after a quiet spell goes at once";
    EXPECT_EQ(copy(), "a");
    for (const char* key : {"b", "c", "d", "e"}) {
        // Four steps of 40 ms make 160 ms, still inside the interval; the 90 ms added below bring
        // it to exactly 250, which is enough for the next write.
        fakeMs += 40;
        consolePuts(key);
        turn();
    }
    EXPECT_EQ(mirrorWrites, 1) << "keystrokes within the interval wait";
    EXPECT_EQ(copy(), "a");
    fakeMs += 90;  // 250 ms after the first write
    turn();
    EXPECT_EQ(mirrorWrites, 2);
    EXPECT_EQ(copy(), "abcde");
    fakeMs += 5000;
    turn();
    turn();
    EXPECT_EQ(mirrorWrites, 2) << "an unchanged screen is not written";
}

TEST_F(MirrorTest, WhatWaitsIsWrittenWhenTheDoorEnds) {
    consolePuts("a");
    turn();
    // The clock does not move after the first write, so these two characters are held back until
    // closeMirror writes them.
    consolePuts("bc");
    turn();
    EXPECT_EQ(copy(), "a");
    closeMirror();
    EXPECT_EQ(copy(), "abc");
}

}  // namespace
}  // namespace sessiontest
