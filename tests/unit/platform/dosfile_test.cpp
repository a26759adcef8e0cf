/*
 * Exercises the DOS-style file layer on real files in a fresh temporary directory: share modes,
 * region locks, marks, error numbers, names in any case, retries and the kept file position. Rival
 * openers are mainly forked processes that take their hold, report through a pipe and then sit
 * still until the test ends or kills them. Where a failure or a number of system calls matters, a
 * test installs a changed copy of the system-call table before the step it watches and puts the
 * real one back afterwards. The fixture repeats that reset around each test, because a failed
 * ASSERT leaves a test body before its own reset.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/syscalls.h"

namespace {

// Each test has a directory of its own, so fixed names such as ROOMS.GBD can recur from test to
// test without one seeing the files or locks of another.
class DosFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset; taken literally it would put the test directory
        // straight under the root.
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/gbdosXXXXXX";
        // mkdtemp writes the chosen name over the six X's, so it needs a writable copy with its
        // own terminating null.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        consoleReset();
        resetSysCalls();
        alarm(30);  // a lock that waits instead of being refused must not hang the run
    }
    void TearDown() override {
        // Cancelled here, or the time left over would run on into whatever comes after this test.
        alarm(0);
        resetSysCalls();
        consoleReset();
        // The quotes keep a temporary directory with spaces in its name one argument to the shell.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    // Writes through the layer under test and closes the handle again, so no open of this process
    // is left to collide with the share mode a test asks for next. A failed ASSERT in here returns
    // from this helper alone, not from the test that called it.
    void makeFile(const char* name, const std::string& contents) {
        int fd = dosCreate(path(name).c_str(), DOS_READWRITE | DOS_DENY_NONE);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(dosWrite(fd, contents.data(), contents.size()), static_cast<long>(contents.size()));
        dosClose(fd);
    }

    // Held without a trailing slash; path() puts one in.
    std::string dir;
};

// A second process that runs `body` and then waits until told to end. ready() returns once body
// has run; finish() lets it end and returns its exit code.
class Helper {
  public:
    // The up pipe carries body's result to the test, the down pipe the word to end. Body runs
    // after the fork, so what it opens belongs to the child. The bodies used here leave their
    // handles open, and it is the child blocking in read() that keeps those opens and their locks
    // alive.
    explicit Helper(const std::function<int()>& body) {
        if (pipe(up) != 0 || pipe(down) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            // Each side closes the ends it does not use. With a stray writer left open, the test
            // would wait in ready() for a child already dead, and the child would not notice that
            // the test process had gone.
            close(up[0]);
            close(down[1]);
            char code = static_cast<char>(body());
            // _exit, because the child is a copy of the whole test process: a normal exit would
            // flush copied output buffers and run exit handlers a second time.
            if (write(up[1], &code, 1) != 1) _exit(99);
            char go;
            // End of file (0) lets the child end like a real byte does, so it does not linger if
            // the test process dies.
            if (read(down[0], &go, 1) < 0) _exit(98);
            _exit(code);
        }
        close(up[1]);
        close(down[0]);
    }
    // Catches the case where a failed ASSERT leaves the test with the child still waiting. The
    // check on pid matters: after finish() or killHard() it is -1, and kill(-1) would signal every
    // process this user may signal.
    ~Helper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(up[0]);
        close(down[1]);
    }
    // Blocks until body has returned, so call it before testing anything that depends on the
    // child's hold. If the child dies without reporting, the pipe closes and the result is -1.
    int ready() {
        char code = -1;
        if (read(up[0], &code, 1) != 1) return -1;
        return code;
    }
    // Returns after the child has been reaped. The kernel closes a dead process's descriptors, so
    // by then its opens and locks are gone and the caller can go straight on to take them.
    int finish() {
        char go = 1;
        if (write(down[1], &go, 1) != 1) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGKILL cannot be caught, so no unlock or close of the child's own gets to run; whatever is
    // freed is freed by the kernel.
    void killHard() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

  private:
    int up[2], down[2];
    // -1 means there is no child left to signal or wait for.
    pid_t pid = -1;
};

TEST_F(DosFileTest, ShareIsLoaded) { EXPECT_TRUE(shareLoaded()); }

TEST_F(DosFileTest, RegionLockIsRefusedAtOnceWhileAnotherProcessHoldsIt) {
    makeFile("ROOMS.GBD", std::string(90, 'r'));
    std::string p = path("ROOMS.GBD");
    Helper holder([&] {
        // The handle is a plain int, so leaving the body does not close it and the lock outlives
        // the call.
        int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
        return fd >= 0 && dosLock(fd, 0, 45) == 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.ready(), 0);
    // The held region is bytes 0 to 44. A request for 10 bytes from 40 covers 40 to 49 and shares
    // five bytes with it, which is enough to be refused.
    int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    // The holder keeps its lock until we tell it to end, so waiting here would never return.
    EXPECT_EQ(dosLock(fd, 40, 10), DOS_ERR_ACCESS_DENIED);
    // A request that encloses the held region is refused as a whole; the free half, 45 to 89, is
    // not granted on its own.
    EXPECT_EQ(dosLock(fd, 0, 90), DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(dosLock(fd, 45, 45), 0);  // the next record is free
    EXPECT_EQ(dosUnlock(fd, 45, 45), 0);
    EXPECT_EQ(holder.finish(), 0);
    // The holder never called dosUnlock: the end of its process released the region.
    EXPECT_EQ(dosLock(fd, 0, 90), 0);
    dosClose(fd);
}

TEST_F(DosFileTest, LockedRegionRefusesReadsAndWritesOfOtherOpeners) {
    makeFile("ROOMS.GBD", std::string(45, 'a') + std::string(45, 'b'));
    std::string p = path("ROOMS.GBD");
    Helper holder([&] {
        int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
        if (fd < 0 || dosLock(fd, 0, 45) != 0) return 1;
        char buf[45];
        // The holder itself reads and writes its region.
        if (dosRead(fd, buf, 45) != 45 || dosSeek(fd, 0, SEEK_SET) != 0) return 2;
        return dosWrite(fd, "A", 1) == 1 ? 0 : 3;
    });
    ASSERT_EQ(holder.ready(), 0);
    int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    char buf[45];
    EXPECT_EQ(dosRead(fd, buf, 45), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_ACCESS_DENIED);
    // Byte 44 is the last one in the locked region 0 to 44, so even a single byte written here is
    // refused.
    EXPECT_EQ(dosSeek(fd, 44, SEEK_SET), 44);
    EXPECT_EQ(dosWrite(fd, "x", 1), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_ACCESS_DENIED);
    // This relies on the refused write having left the position at 44. Had it moved on to 45, the
    // two bytes would lie in the free record and the read would succeed.
    EXPECT_EQ(dosRead(fd, buf, 2), -1);  // overlaps the last locked byte
    EXPECT_EQ(dosSeek(fd, 45, SEEK_SET), 45);
    EXPECT_EQ(dosRead(fd, buf, 45), 45);  // the other record is free
    EXPECT_EQ(buf[0], 'b');

    // A second open inside this process is another opener too.
    EXPECT_EQ(dosLock(fd, 50, 5), 0);
    // fd has just locked bytes 50 to 54 and the write below aims at 52. Locks therefore have to
    // belong to the open and not to the process; classic per-process fcntl locks would let this
    // write through.
    int other = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dosSeek(other, 52, SEEK_SET), 52);
    EXPECT_EQ(dosWrite(other, "y", 1), -1);
    dosClose(other);

    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(dosSeek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(dosRead(fd, buf, 45), 45);
    // The capital letter is the holder's own one-byte write at position 0, made while it had the
    // region locked.
    EXPECT_EQ(buf[0], 'A');
    dosClose(fd);
}

TEST_F(DosFileTest, LocksDieWithAKilledHolder) {
    makeFile("ROOMS.GBD", std::string(45, 'a'));
    std::string p = path("ROOMS.GBD");
    Helper holder([&] {
        int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_EXCLUSIVE);
        int fd2 = dosOpen(p.c_str(), DOS_READ | DOS_DENY_NONE);  // refused: held exclusively
        // Succeeds only if the exclusive open also kept out a second open in the same process, so
        // the share rule is proved inside one process as well as between two.
        return fd >= 0 && fd2 < 0 && dosLock(fd, 0, 45) == 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.ready(), 0);
    EXPECT_EQ(dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_SHARING);
    holder.killHard();
    // Two things must have died with the holder: its exclusive hold, or this open would fail, and
    // its region lock, or the dosLock below would.
    int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosLock(fd, 0, 45), 0);
    dosClose(fd);
}

TEST_F(DosFileTest, MarksProveTheHolderAliveAndMeetNoRegionLock) {
    makeFile("NODES.GBD", std::string(90, 'n'));
    std::string p = path("NODES.GBD");
    // Marks sit above the 32-bit range. The largest region lock tried below, 0xFFFFFFFF bytes from
    // 0, ends at byte 0xFFFFFFFE, well short of 0x100000002, so the two kinds of lock never
    // overlap.
    constexpr long long MARK = 0x100000000LL + 2;
    Helper holder([&] {
        int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
        return fd >= 0 && dosHoldMark(fd, MARK) == 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.ready(), 0);
    int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosMarkHeld(fd, MARK), 1);
    // Marks are single positions: the neighbour of a held one is free.
    EXPECT_EQ(dosMarkHeld(fd, MARK + 1), 0);
    EXPECT_EQ(dosHoldMark(fd, MARK), DOS_ERR_ACCESS_DENIED);
    // Reads, writes and region locks of the whole DOS range go on beside the mark.
    EXPECT_EQ(dosLock(fd, 0, 0xFFFFFFFFu), 0);
    EXPECT_EQ(dosUnlock(fd, 0, 0xFFFFFFFFu), 0);
    char record[45];
    EXPECT_EQ(dosRead(fd, record, sizeof record), 45);
    // The read moved the position to 45, so this writes the second record, with the same letters
    // it already holds.
    EXPECT_EQ(dosWrite(fd, record, sizeof record), 45);
    // The open's own mark is not another's; released, it is free for others.
    ASSERT_EQ(dosHoldMark(fd, MARK + 1), 0);
    EXPECT_EQ(dosMarkHeld(fd, MARK + 1), 0);
    ASSERT_EQ(dosReleaseMark(fd, MARK + 1), 0);
    // A killed holder's mark is gone at once.
    holder.killHard();
    EXPECT_EQ(dosMarkHeld(fd, MARK), 0);
    EXPECT_EQ(dosHoldMark(fd, MARK), 0);
    dosClose(fd);
}

TEST_F(DosFileTest, MarkProbeThatFailsSaysSo) {
    makeFile("NODES.GBD", "n");
    int fd = dosOpen(path("NODES.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    SysCalls calls = sysCalls();
    // Replaced after the open, so just the mark calls meet the failure. EINVAL says nothing about
    // whether somebody holds the mark, unlike a refusal.
    calls.fcntlLock = [](int, int, struct flock*) {
        errno = EINVAL;
        return -1;
    };
    setSysCalls(calls);
    // The answer has three values: 1 held, 0 free, -1 unknown. A caller that treats it as a plain
    // truth value would take a failed probe for a held mark.
    EXPECT_EQ(dosMarkHeld(fd, 0x100000000LL), -1);
    EXPECT_NE(dosHoldMark(fd, 0x100000000LL), 0);
    resetSysCalls();
    dosClose(fd);
}

TEST_F(DosFileTest, ExclusiveAndDenyNoneExcludeEachOtherBothWays) {
    makeFile("A.DAT", "x");
    std::string p = path("A.DAT");
    {
        // Someone has it open deny-none: an exclusive open fails, another deny-none one works.
        Helper reader([&] { return dosOpen(p.c_str(), DOS_READ | DOS_DENY_NONE) >= 0 ? 0 : 1; });
        // Waiting here makes sure the child's open is in place; without it the exclusive open
        // could win the race and succeed.
        ASSERT_EQ(reader.ready(), 0);
        EXPECT_EQ(dosOpen(p.c_str(), DOS_READWRITE | DOS_EXCLUSIVE), -1);
        EXPECT_EQ(dosLastError(), DOS_ERR_SHARING);
        int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
        EXPECT_GE(fd, 0);
        dosClose(fd);
        EXPECT_EQ(reader.finish(), 0);
    }
    {
        // Someone holds it exclusively: deny-none and exclusive opens fail, also a create.
        Helper owner([&] { return dosOpen(p.c_str(), DOS_READ | DOS_EXCLUSIVE) >= 0 ? 0 : 1; });
        ASSERT_EQ(owner.ready(), 0);
        EXPECT_EQ(dosOpen(p.c_str(), DOS_READ | DOS_DENY_NONE), -1);
        EXPECT_EQ(dosLastError(), DOS_ERR_SHARING);
        EXPECT_EQ(dosOpen(p.c_str(), DOS_WRITE | DOS_APPEND | DOS_DENY_NONE), -1);
        EXPECT_EQ(dosOpen(p.c_str(), DOS_READWRITE | DOS_EXCLUSIVE), -1);
        EXPECT_EQ(dosLastError(), DOS_ERR_SHARING);
        // A create empties an existing file, so the share check has to come before the truncation.
        // The length of 1 checked at the end shows that it does.
        EXPECT_EQ(dosCreate(p.c_str(), DOS_READWRITE | DOS_DENY_NONE), -1);
        EXPECT_EQ(dosLastError(), DOS_ERR_SHARING);
        EXPECT_EQ(owner.finish(), 0);
    }
    // Free again; and the refused create did not truncate it.
    int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_EXCLUSIVE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosLength(fd), 1);
    dosClose(fd);
}

TEST_F(DosFileTest, ExistingFilesAreFoundWhateverTheirCase) {
    makeFile("GbNt!Hi.AnS", "hello");
    int fd = dosOpen(path("GBNT!HI.ANS").c_str(), DOS_READ | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    // Zero-filled so that the five bytes read are followed by a null and can be compared as a
    // string.
    char buf[8] = {};
    EXPECT_EQ(dosRead(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    dosClose(fd);
    EXPECT_TRUE(dosExists(path("gbnt!hi.ans").c_str()));
    EXPECT_FALSE(dosExists(path("GBNT!HI.ASC").c_str()));

    // Creation keeps the exact name.
    fd = dosCreate(path("NEW.DAT").c_str(), DOS_WRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    dosClose(fd);
    struct stat st;
    // stat goes round the layer and sees the name as the file system stores it, which is how the
    // test tells a kept spelling from a lenient lookup.
    EXPECT_EQ(stat(path("NEW.DAT").c_str(), &st), 0);
    EXPECT_NE(stat(path("new.dat").c_str(), &st), 0);

    // The source is found whatever its case, while the target gets exactly the spelling given.
    EXPECT_EQ(dosRename(path("new.dat").c_str(), path("Moved.Dat").c_str()), 0);
    EXPECT_EQ(stat(path("Moved.Dat").c_str(), &st), 0);
    EXPECT_EQ(dosRename(path("moved.dat").c_str(), path("GBNT!HI.ANS").c_str()), -1);  // no replace
    // Succeeds because the refused rename above left its source where it was.
    EXPECT_EQ(dosDelete(path("MOVED.DAT").c_str()), 0);
    EXPECT_FALSE(dosExists(path("Moved.Dat").c_str()));
}

TEST_F(DosFileTest, CreateNewMakesOnlyWhatIsMissing) {
    std::string p = path("NODE3.RA");
    int fd = dosCreateNew(p.c_str(), DOS_READ | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosWrite(fd, "page", 4), 4);  // created read-write even when asked read-only
    dosClose(fd);
    EXPECT_EQ(dosCreateNew(p.c_str(), DOS_READWRITE | DOS_DENY_NONE), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_FILE_EXISTS);
    // A file in another case is the same file to DOS: it is neither replaced nor doubled.
    EXPECT_EQ(dosCreateNew(path("node3.ra").c_str(), DOS_READWRITE | DOS_DENY_NONE), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_FILE_EXISTS);
    struct stat st;
    // Looks for a second file under the lower-case spelling, which a create checking the exact
    // name alone would have made.
    EXPECT_NE(stat(path("node3.ra").c_str(), &st), 0);
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // Still the four bytes of "page": neither refused create emptied the file.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(dosCreateNew(path("NODIR/NODE3.RA").c_str(), DOS_READWRITE), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_PATH_NOT_FOUND);

    // Several processes racing for one name: exactly one of them creates it.
    std::string race = path("RACE.DAT");
    constexpr int kRacers = 8;
    pid_t racers[kRacers];
    for (pid_t& pid : racers) {
        pid = fork();
        if (pid == 0) {
            // Each racer reports through its exit code: 0 created the file and wrote its byte, 1
            // was told that it exists, 2 could not write, 3 failed in some other way.
            int h = dosCreateNew(race.c_str(), DOS_READWRITE | DOS_DENY_NONE);
            if (h >= 0) _exit(dosWrite(h, "w", 1) == 1 ? 0 : 2);
            _exit(dosLastError() == DOS_ERR_FILE_EXISTS ? 1 : 3);
        }
    }
    // Codes 2 and 3 are added to neither count, so one such racer is enough to break the expected
    // 1 and 7.
    int created = 0, refused = 0;
    for (pid_t pid : racers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) ++created;
        if (WEXITSTATUS(status) == 1) ++refused;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(refused, kRacers - 1);
    ASSERT_EQ(stat(race.c_str(), &st), 0);
    // One byte, from the winner: no loser wrote to the file, and none emptied it after the
    // winner's write.
    EXPECT_EQ(st.st_size, 1);
}

TEST_F(DosFileTest, ErrorNumbersAreDosOnes) {
    EXPECT_EQ(dosOpen(path("MISSING.DAT").c_str(), DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_FILE_NOT_FOUND);
    // DOS tells a missing file from a missing directory on the way to it, so the two opens must
    // give different numbers.
    EXPECT_EQ(dosOpen(path("NODIR/MISSING.DAT").c_str(), DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dosCreate(path("NODIR/NEW.DAT").c_str(), DOS_READWRITE), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dosOpen(dir.c_str(), DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOS_ERR_ACCESS_DENIED);

    makeFile("RO.DAT", "abc");
    int fd = dosOpen(path("RO.DAT").c_str(), DOS_READ | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosWrite(fd, "x", 1), -1);  // the handle was asked read-only
    EXPECT_EQ(dosLastError(), DOS_ERR_ACCESS_DENIED);
    dosClose(fd);
    fd = dosOpen(path("RO.DAT").c_str(), DOS_WRITE | DOS_APPEND | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    char c;
    EXPECT_EQ(dosRead(fd, &c, 1), -1);
    EXPECT_EQ(dosWrite(fd, "d", 1), 1);
    // Three bytes from makeFile and one more: the write went to the end although the handle had
    // just been opened, and did not replace the first letter.
    EXPECT_EQ(dosLength(fd), 4);
    dosClose(fd);
}

// Kept outside the test because failingRead has the signature of pread and so no parameter to
// carry a counter or a choice of error.
int readCalls = 0;
int readErrno = EACCES;
// Takes the place of pread: it transfers nothing, counts the attempt and fails with the error the
// test has chosen.
ssize_t failingRead(int, void*, size_t, off_t) {
    ++readCalls;
    errno = readErrno;
    return -1;
}

TEST_F(DosFileTest, ReadWithRetryGivesUpAfter21Attempts) {
    makeFile("LIN.GBD", "data");
    int fd = dosOpen(path("LIN.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    SysCalls calls = realSysCalls();
    // Swapped in after the open, so the handle is a real one and just its reads fail.
    calls.pread = failingRead;
    setSysCalls(calls);
    char buf[4];
    readCalls = 0;
    readErrno = EACCES;
    EXPECT_EQ(readWithRetry(fd, buf, 4), -1);
    // The first try and 20 repeats.
    EXPECT_EQ(readCalls, 21);

    // Other failures are not retried.
    readCalls = 0;
    readErrno = EIO;
    EXPECT_EQ(readWithRetry(fd, buf, 4), -1);
    EXPECT_EQ(readCalls, 1);
    resetSysCalls();

    // A full four bytes shows that the 22 failed attempts left the position at 0; had it moved,
    // the four-byte file would give less.
    EXPECT_EQ(readWithRetry(fd, buf, 4), 4);
    dosClose(fd);
}

TEST_F(DosFileTest, ReadWithRetryOutlastsAShortLock) {
    makeFile("CNF.GBD", std::string(45, 'c'));
    std::string p = path("CNF.GBD");
    Helper holder([&] {
        int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
        return fd >= 0 && dosLock(fd, 0, 45) == 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.ready(), 0);
    int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    char buf[45];
    EXPECT_EQ(readWithRetry(fd, buf, 45), -1);  // held throughout: gives up
    EXPECT_EQ(dosLastError(), DOS_ERR_ACCESS_DENIED);
    // finish() waits for the child to be gone, so the read below does not race the release of the
    // lock.
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(readWithRetry(fd, buf, 45), 45);
    dosClose(fd);
}

// Starts at -2, which is neither a valid descriptor nor the -1 the test passes in, so a call that
// never came cannot look like one that did.
int syncedFd = -2;
int countingFsync(int fd) {
    syncedFd = fd;
    // Forwards to the real table; going through the installed one would lead back into this
    // function.
    return realSysCalls().fsync(fd);
}

TEST_F(DosFileTest, CommitFileFlushesTheHandleToDisk) {
    makeFile("LIN.GBD", "x");
    int fd = dosOpen(path("LIN.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    SysCalls calls = realSysCalls();
    calls.fsync = countingFsync;
    setSysCalls(calls);
    // Expecting fsync to receive the same number also fixes that a handle of this layer is the
    // system's own descriptor.
    commitFile(fd);
    EXPECT_EQ(syncedFd, fd);
    commitFile(-1);  // a failure is ignored
    EXPECT_EQ(syncedFd, -1);
    resetSysCalls();
    dosClose(fd);
}

// The door shows what openOrCreate reports as local lines.
void toConsole(const char* line) { consolePrintf("%s\n\r", line); }

// The local screen's cells row after row, so that a report running on past the width (its path
// is as long as the temporary directory's) reads as one text.
std::string screenCells() {
    std::string cells;
    for (int row = 1; row <= CONSOLE_DEFAULT_HEIGHT; ++row) {
        for (int col = 1; col <= CONSOLE_WIDTH; ++col) {
            const uint8_t ch = consoleCell(col, row).ch;
            // A cell holding 0 is turned into a space, so that blank parts of the screen compare
            // as blanks and the text has no embedded nulls.
            cells += ch ? char(ch) : ' ';
        }
    }
    return cells;
}

TEST_F(DosFileTest, OpenOrCreateCreatesAMissingFile) {
    std::string p = path("GBNT!USR.GBD");
    int fd = openOrCreate(p.c_str(), DOS_READWRITE | DOS_DENY_NONE | DOS_BINARY, toConsole);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosLength(fd), 0);
    EXPECT_EQ(dosWrite(fd, "rec", 3), 3);
    dosClose(fd);
    // Position 0 means the report starts at the top left corner, with nothing printed before it.
    EXPECT_EQ(screenCells().find("Creating " + p + "..."), 0u) << screenCells();

    // An existing file is opened as it is.
    consoleReset();
    fd = openOrCreate(p.c_str(), DOS_READWRITE | DOS_DENY_NONE, toConsole);
    ASSERT_GE(fd, 0);
    // The three bytes written above are still there, so the second call opened the file and did
    // not create it anew.
    EXPECT_EQ(dosLength(fd), 3);
    EXPECT_EQ(screenCells().find_first_not_of(' '), std::string::npos) << screenCells();
    dosClose(fd);
}

TEST_F(DosFileTest, OpenOrCreateLeavesAFileItCannotOpenAlone) {
    makeFile("GBNT!CNF.GBD", "keep");
    std::string p = path("GBNT!CNF.GBD");
    Helper owner([&] { return dosOpen(p.c_str(), DOS_READ | DOS_EXCLUSIVE) >= 0 ? 0 : 1; });
    ASSERT_EQ(owner.ready(), 0);
    EXPECT_EQ(openOrCreate(p.c_str(), DOS_READWRITE | DOS_DENY_NONE, toConsole), -1);
    // 32 is the DOS number for a sharing violation. The position is kept so that the later search
    // starts from here and also checks the order of the two reports.
    const size_t openReport = screenCells().find("Unable to open " + p + " (32)...");
    EXPECT_NE(openReport, std::string::npos) << screenCells();
    EXPECT_EQ(owner.finish(), 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // All of "keep" survives: a file that exists but cannot be opened must not be taken for a
    // missing one and created over.
    EXPECT_EQ(st.st_size, 4);

    EXPECT_EQ(openOrCreate(path("NODIR/X.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE, toConsole), -1);
    // The report speaks of creating, not opening: a missing file leads on to a create, and that
    // fails with 3, path not found, because its directory is missing too.
    EXPECT_NE(screenCells().find("Unable to create " + path("NODIR/X.GBD") + " (3)...", openReport),
              std::string::npos)
        << screenCells();
}

}  // namespace

namespace {

// System calls a transfer makes, counted through the table.
struct Counts {
    int pread = 0, pwrite = 0, read = 0, write = 0, lseek = 0, getlk = 0, fcntlInt = 0, fstat = 0;
};
Counts counted;

// Zeroes the counts and installs wrappers that count and then forward to the real calls. Call it
// right before the step to be measured, since opening and locking make system calls as well.
void countCalls() {
    counted = Counts{};
    SysCalls calls = realSysCalls();
    calls.pread = [](int fd, void* b, size_t n, off_t o) {
        // The comma operator counts first and then yields the real call's result, so the layer
        // sees no difference.
        return ++counted.pread, realSysCalls().pread(fd, b, n, o);
    };
    calls.pwrite = [](int fd, const void* b, size_t n, off_t o) {
        return ++counted.pwrite, realSysCalls().pwrite(fd, b, n, o);
    };
    calls.read = [](int fd, void* b, size_t n) { return ++counted.read, realSysCalls().read(fd, b, n); };
    calls.write = [](int fd, const void* b, size_t n) {
        return ++counted.write, realSysCalls().write(fd, b, n);
    };
    calls.lseek = [](int fd, off_t o, int w) { return ++counted.lseek, realSysCalls().lseek(fd, o, w); };
    calls.fcntlLock = [](int fd, int cmd, struct flock* l) {
        // Counts just the query for a conflicting lock. Setting or releasing a lock uses other
        // commands and passes through uncounted.
        if (cmd == F_OFD_GETLK) ++counted.getlk;
        return realSysCalls().fcntlLock(fd, cmd, l);
    };
    calls.fcntlInt = [](int fd, int cmd, int arg) {
        return ++counted.fcntlInt, realSysCalls().fcntlInt(fd, cmd, arg);
    };
    calls.fstat = [](int fd, struct stat* st) { return ++counted.fstat, realSysCalls().fstat(fd, st); };
    setSysCalls(calls);
}

}  // namespace

// A record is one pread or one pwrite at the position the layer keeps; the test against other
// opens' locks is left out where the handle's own lock covers the range, or the handle was
// opened not to test.
TEST_F(DosFileTest, ARecordIsOnePositionedTransfer) {
    struct Case {
        const char* what;
        int extraMode;
        uint32_t lockAt, lockLength;  // the handle's own lock (length 0: none)
        bool unlockFirst;
        bool write;
        long at;
        size_t count;
        int getlk;  // tests against other opens' locks expected
    };
    // Each transfer covers bytes 45 to 89. An own lock of 50 bytes from 0 ends at 49 and covers
    // just part of that, so the test against others is still due; one of 90 bytes from 0 covers it
    // all and the test is left out.
    const Case cases[] = {
        {"read with no lock of its own", 0, 0, 0, false, false, 45, 45, 1},
        {"write with no lock of its own", 0, 0, 0, false, true, 45, 45, 1},
        {"read inside its own lock", 0, 45, 45, false, false, 45, 45, 0},
        {"write inside its own lock", 0, 0, 90, false, true, 45, 45, 0},
        {"write reaching past its own lock", 0, 0, 50, false, true, 45, 45, 1},
        {"read after its lock was released", 0, 45, 45, true, false, 45, 45, 1},
        {"read through a handle that does not test", DOS_NO_LOCK_TEST, 0, 0, false, false, 45, 45, 0},
        {"write through a handle that does not test", DOS_NO_LOCK_TEST, 0, 0, false, true, 45, 45, 0},
    };
    makeFile("ROOMS.GBD", std::string(90, 'a'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle for each case; closing it at the end of the round drops its locks, so none
        // carries over into the next.
        const int fd = dosOpen(path("ROOMS.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE | c.extraMode);
        ASSERT_GE(fd, 0);
        if (c.lockLength > 0) {
            ASSERT_EQ(dosLock(fd, c.lockAt, c.lockLength), 0);
        }
        if (c.unlockFirst) {
            ASSERT_EQ(dosUnlock(fd, c.lockAt, c.lockLength), 0);
        }
        countCalls();
        std::string record(c.count, 'r');
        // Done after the counting starts on purpose: with no lseek allowed below, a seek like this
        // may move just the position the layer keeps.
        ASSERT_EQ(dosSeek(fd, c.at, SEEK_SET), c.at);
        const long done =
            c.write ? dosWrite(fd, record.data(), record.size()) : dosRead(fd, record.data(), record.size());
        // A copy, taken before the table is put back, so the figures cover the seek and the one
        // transfer and nothing later.
        const Counts n = counted;
        resetSysCalls();
        EXPECT_EQ(done, long(c.count));
        EXPECT_EQ(n.pread, c.write ? 0 : 1);
        EXPECT_EQ(n.pwrite, c.write ? 1 : 0);
        EXPECT_EQ(n.getlk, c.getlk);
        // Counts cannot go below zero, so a sum of 0 means none of these calls was made.
        EXPECT_EQ(n.read + n.write + n.lseek + n.fcntlInt + n.fstat, 0);
        // Moving by 0 from the current place reports the kept position: 45 + 45 = 90.
        EXPECT_EQ(dosSeek(fd, 0, SEEK_CUR), c.at + long(c.count));
        dosClose(fd);
    }
}

// The position the layer keeps is the one DOS would have: it moves with every transfer, an append
// leaves it at the end, and seeks from the end and before the start behave as lseek does.
TEST_F(DosFileTest, PositionFollowsEveryTransfer) {
    makeFile("LOG.TXT", "0123456789");
    int fd = dosOpen(path("LOG.TXT").c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(dosRead(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    // The read of three bytes left the position at 3, and two further makes 5.
    EXPECT_EQ(dosSeek(fd, 2, SEEK_CUR), 5);
    EXPECT_EQ(dosWrite(fd, "xy", 2), 2);
    // The write replaced bytes 5 and 6, so the file is now 01234xy789 and the position 7. Four
    // bytes are asked for and three remain.
    EXPECT_EQ(dosRead(fd, buf, 4), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(dosRead(fd, buf, 4), 0);
    // Four back from the length of 10 is 6, the place of the y.
    EXPECT_EQ(dosSeek(fd, -4, SEEK_END), 6);
    EXPECT_EQ(dosRead(fd, buf, 1), 1);
    EXPECT_EQ(buf[0], 'y');
    EXPECT_EQ(dosSeek(fd, -1, SEEK_SET), -1);
    EXPECT_EQ(dosSeek(fd, -100, SEEK_CUR), -1);
    // Both impossible seeks left the position alone: it is still 7, one past the byte just read.
    EXPECT_EQ(dosSeek(fd, 0, SEEK_CUR), 7);
    dosClose(fd);

    fd = dosOpen(path("LOG.TXT").c_str(), DOS_READWRITE | DOS_APPEND | DOS_DENY_NONE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dosSeek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(dosWrite(fd, "ab", 2), 2);
    // The write ignored the seek to 0 and went to bytes 10 and 11, leaving the position at the new
    // end.
    EXPECT_EQ(dosSeek(fd, 0, SEEK_CUR), 12);
    EXPECT_EQ(dosSeek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(dosRead(fd, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "01");
    // Appending governs writes alone; a read on the same handle starts at the position that was
    // set and moves it from 0 to 2.
    EXPECT_EQ(dosSeek(fd, 0, SEEK_CUR), 2);
    EXPECT_EQ(dosLength(fd), 12);
    dosClose(fd);
}

// A handle opened not to test reads what another open has locked (the files it is for have no
// region locks; their records are guarded elsewhere).
TEST_F(DosFileTest, AHandleThatDoesNotTestIgnoresOthersLocks) {
    makeFile("LINES.GBD", std::string(83, 'l'));
    const std::string p = path("LINES.GBD");
    Helper holder([&] {
        const int fd = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
        return fd >= 0 && dosLock(fd, 0, 83) == 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.ready(), 0);
    char buf[83];
    // The two handles differ in DOS_NO_LOCK_TEST alone, so the flag accounts for the different
    // outcomes below.
    const int testing = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE);
    const int trusting = dosOpen(p.c_str(), DOS_READWRITE | DOS_DENY_NONE | DOS_NO_LOCK_TEST);
    ASSERT_GE(testing, 0);
    ASSERT_GE(trusting, 0);
    EXPECT_EQ(dosRead(testing, buf, 83), -1);
    EXPECT_EQ(dosRead(trusting, buf, 83), 83);
    dosClose(testing);
    dosClose(trusting);
    EXPECT_EQ(holder.finish(), 0);
}
