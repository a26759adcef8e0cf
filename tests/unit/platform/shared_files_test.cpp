/*
 * Runs the file helpers against real files in a fresh temporary directory, checking how they treat
 * symbolic links, failed writes and directory permissions. Each test starts with a target file of
 * known text; tests that plant a link point it there, so a changed target shows that a helper
 * wrote through the link. One test swaps an entry in the system call table, which is shared by the
 * process, so the fixture resets that table before and after each test.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/shared_files.h"
#include "platform/syscalls.h"

namespace {

class SharedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset, so the directory then goes under /tmp.
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/gbshfXXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // copy of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        write(target(), "the owner's file\n");
        resetSysCalls();
    }
    void TearDown() override {
        resetSysCalls();
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string target() const { return path("target.txt"); }
    static void write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string read(const std::string& p) {
        std::ostringstream out;
        out << std::ifstream(p).rdbuf();
        return out.str();
    }
    // lstat looks at the name itself, where stat would follow the link and report its target. A
    // missing name gives false.
    static bool isLink(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // Names in the directory besides the target and the ones given.
    int strays(std::initializer_list<const char*> known) const {
        int n = 0;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "target.txt") continue;
            bool listed = false;
            for (const char* k : known) listed = listed || name == k;
            if (!listed) ++n;
        }
        closedir(d);
        return n;
    }
    std::string dir;
};

// Whatever stood at the name, a link to another file too, is replaced; the file it pointed at
// stays as it was, and nothing is left beside it.
TEST_F(SharedFilesTest, AWholeFileReplacesWhatStoodAtItsName) {
    struct Case {
        const char* what;
        bool planted;
    };
    for (const Case& c : {Case{"nothing there", false}, Case{"a planted link", true}}) {
        SCOPED_TRACE(c.what);
        // The result is ignored because nothing is there on the first pass. On the second, the
        // file left by the first must go, or symlink would fail with EEXIST.
        unlink(path("LIST").c_str());
        if (c.planted) {
            ASSERT_EQ(symlink(target().c_str(), path("LIST").c_str()), 0);
        }
        // The length 9 counts the newline but not the terminating null.
        ASSERT_TRUE(replaceFile(path("LIST").c_str(), "new list\n", 9, 0644));
        EXPECT_FALSE(isLink(path("LIST")));
        EXPECT_EQ(read(path("LIST")), "new list\n");
        EXPECT_EQ(read(target()), "the owner's file\n");

        unlink(path("COPY").c_str());
        if (c.planted) {
            ASSERT_EQ(symlink(target().c_str(), path("COPY").c_str()), 0);
        }
        const int fd = createReplacing(path("COPY").c_str(), 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(writeAll(fd, "screen", 6));
        close(fd);
        EXPECT_FALSE(isLink(path("COPY")));
        EXPECT_EQ(read(path("COPY")), "screen");
        EXPECT_EQ(read(target()), "the owner's file\n");
        EXPECT_EQ(strays({"LIST", "COPY"}), 0);
    }
}

// A write that fails leaves the old file and no half-made one.
TEST_F(SharedFilesTest, AFailedWriteLeavesTheOldFile) {
    write(path("LIST"), "old list\n");
    // Starting from the real calls means that only write fails; the other entries keep working.
    SysCalls calls = realSysCalls();
    calls.write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    setSysCalls(calls);
    EXPECT_FALSE(replaceFile(path("LIST").c_str(), "new list\n", 9, 0644));
    resetSysCalls();
    EXPECT_EQ(read(path("LIST")), "old list\n");
    EXPECT_EQ(strays({"LIST"}), 0);
}

// Opens for appending and DOS opens refuse a link in place of the file.
TEST_F(SharedFilesTest, NoOpenFollowsALink) {
    ASSERT_EQ(symlink(target().c_str(), path("GBNT!USR.GBD").c_str()), 0);
    EXPECT_LT(openAppend(path("GBNT!USR.GBD").c_str(), 0644), 0);
    EXPECT_EQ(dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE), -1);
    // Checked straight after dosOpen, before another DOS call can change the last error.
    EXPECT_EQ(dosLastError(), DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(dosCreate(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE), -1);
    EXPECT_EQ(openOrCreate(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE, nullptr), -1);
    EXPECT_EQ(read(target()), "the owner's file\n");
    // The link must survive too: the opens have to fail, not succeed by replacing it.
    EXPECT_TRUE(isLink(path("GBNT!USR.GBD")));
}

// Write permission for group or others makes a directory open, unless the sticky bit is set: 0775
// and 0757 each qualify through one of the two, while 01777 grants both and still gives false.
TEST_F(SharedFilesTest, ADirectoryOthersMayWriteIsOpenUnlessSticky) {
    struct Case {
        mode_t mode;
        bool open;
    };
    for (const Case& c : {Case{0700, false}, Case{0755, false}, Case{0775, true}, Case{0777, true},
                          Case{0757, true}, Case{01777, false}, Case{01770, false}}) {
        // The mode is traced in decimal, so a failure for 0775 shows 509.
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        EXPECT_EQ(directoryOpenToOthers(dir.c_str()), c.open);
        // A trailing slash must not change the answer.
        EXPECT_EQ(directoryOpenToOthers((dir + "/").c_str()), c.open);
    }
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    // A directory that does not exist is reported as not open.
    EXPECT_FALSE(directoryOpenToOthers(path("missing").c_str()));
}

}  // namespace
