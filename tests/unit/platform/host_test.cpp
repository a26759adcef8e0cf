// The host services the door uses instead of system calls of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/syscalls.h"

namespace {

// Reads with plain open and read, so what a test sees on disk does not depend on the host
// functions it is checking. A file that cannot be opened gives the same empty string as an empty
// file.
std::string contents(const std::string& path) {
    std::string got;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return got;
}

// Gives each test its own directory and the real system calls. The table that setSysCalls changes
// is shared by the whole process, so it is reset on both sides of a test. TearDown also runs when
// an ASSERT has ended the body early, so a fake call cannot reach the next test.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/gbhostXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        resetSysCalls();
    }
    void TearDown() override {
        resetSysCalls();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir;
};

TEST_F(HostTest, AppendingKeepsWhatIsThereAndTruncatingStartsAfresh) {
    const std::string path = dir + "/LOG";
    int fd = openAppend(path.c_str(), 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writeAll(fd, "one\n", 4));
    closeHandle(fd);
    fd = openAppend(path.c_str(), 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writeAll(fd, "two\n", 4));
    closeHandle(fd);
    EXPECT_EQ(contents(path), "one\ntwo\n");
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mode asked for is cut down by the process umask: 022 leaves 0644 as it is, 077 would
    // leave 0600. The umask can only be read by setting it, so the lambda sets 0 and puts the old
    // value straight back.
    EXPECT_EQ(
        st.st_mode & 0777, 0644u & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());

    fd = openTruncate(path.c_str(), 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writeAll(fd, "new", 3));
    // Close-on-exec keeps the descriptor out of programs started later.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    closeHandle(fd);
    EXPECT_EQ(contents(path), "new");

    EXPECT_EQ(openAppend((dir + "/missing/LOG").c_str(), 0644), -1);
    EXPECT_EQ(openAppend(nullptr, 0644), -1);
    closeHandle(-1);  // harmless
}

// Short and interrupted writes go on; a write that fails or writes nothing stops.
int writeCalls = 0;
// Takes three bytes at most per call and fails the second call as a signal would. It forwards
// through realSysCalls, since the active table holds this very function.
ssize_t stingyWrite(int fd, const void* buf, size_t n) {
    ++writeCalls;
    if (writeCalls == 2) {
        errno = EINTR;
        return -1;
    }
    return realSysCalls().write(fd, buf, n < 3 ? n : 3);
}
ssize_t zeroWrite(int, const void*, size_t) { return 0; }
ssize_t brokenWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(HostTest, WriteAllGoesOnAfterShortAndInterruptedWrites) {
    const std::string path = dir + "/OUT";
    int fd = openTruncate(path.c_str(), 0600);
    ASSERT_GE(fd, 0);
    SysCalls calls = realSysCalls();
    calls.write = stingyWrite;
    setSysCalls(calls);
    EXPECT_TRUE(writeAll(fd, "0123456789", 10));
    EXPECT_EQ(writeCalls, 5);  // 3 + EINTR + 3 + 3 + 1
    calls.write = zeroWrite;
    setSysCalls(calls);
    // zeroWrite leaves errno alone, so after this the EIO can only have been set by writeAll
    // itself. A real error such as ENOSPC must come through unchanged.
    errno = 0;
    EXPECT_FALSE(writeAll(fd, "x", 1));
    EXPECT_EQ(errno, EIO);
    calls.write = brokenWrite;
    setSysCalls(calls);
    EXPECT_FALSE(writeAll(fd, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    resetSysCalls();
    closeHandle(fd);
    EXPECT_EQ(contents(path), "0123456789");
}

TEST_F(HostTest, QuestionsAboutDescriptors) {
    const std::string path = dir + "/PAGE";
    int fd = openAppend(path.c_str(), 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(handleHasName(fd));
    // The copy has another number but the same file behind it, so sameFile cannot just compare the
    // numbers.
    int again = dup(fd);
    EXPECT_TRUE(sameFile(fd, again));
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(handleHasName(fd));  // deleted while held
    EXPECT_FALSE(handleHasName(-1));

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(isTerminal(slave));
    EXPECT_FALSE(isTerminal(fd));
    EXPECT_FALSE(isTerminal(-1));
    EXPECT_FALSE(sameFile(fd, slave));
    EXPECT_FALSE(sameFile(fd, -1));
    // A second, independent open of the slave's path, not a dup, must still count as the same
    // terminal.
    int other = openTerminal(ptsname(master));
    ASSERT_GE(other, 0);
    EXPECT_TRUE(sameFile(slave, other));
    for (int d : {fd, again, master, slave, other}) closeHandle(d);
}

// Any name but the page size gives 1000 pages, so the expected answer is 1000 * 4096 = 4096000
// bytes.
long fixedSysconf(int name) { return name == _SC_PAGESIZE ? 4096 : 1000; }
// A failure must be noticed before multiplying: two unchecked -1 values would give 1, not 0.
long failingSysconf(int) { return -1; }

TEST_F(HostTest, FreeMemoryAsTheSystemTellsIt) {
    SysCalls calls = realSysCalls();
    calls.sysconf = fixedSysconf;
    setSysCalls(calls);
    EXPECT_EQ(freeMemoryBytes(), 4096000ull);
    calls.sysconf = failingSysconf;
    setSysCalls(calls);
    EXPECT_EQ(freeMemoryBytes(), 0ull);
    resetSysCalls();
    EXPECT_GT(freeMemoryBytes(), 0ull);
}

int pollCalls = 0;
// Starts at a count the test does not use, so the 0 seen later must come from a call.
nfds_t lastCount = 99;
int countingPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    ++pollCalls;
    lastCount = count;
    return realSysCalls().poll(fds, count, timeoutMs);
}

// With no descriptors, poll is a plain sleep. The counting call is still installed at the end;
// TearDown takes it out.
TEST_F(HostTest, TheRetryPauseSleepsInTheLoopOnNoDescriptor) {
    SysCalls calls = realSysCalls();
    calls.poll = countingPoll;
    setSysCalls(calls);
    platformRetryPause(0);  // at least a millisecond
    platformRetryPause(2);
    EXPECT_EQ(pollCalls, 2);
    EXPECT_EQ(lastCount, 0u);
    EXPECT_FALSE(keyboardWait(10));  // no keyboard: nothing to wait for
    EXPECT_EQ(pollCalls, 2);
}

}  // namespace
