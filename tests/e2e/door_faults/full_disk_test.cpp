// Two doors on a node directory whose filesystem is full: nothing they cannot write is lost
// without a word. The sysop's screen names each file that cannot be written, the callers hear of
// every room join and line that did not happen.
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/support/chat_fixture.h"

namespace {

using gbe2e::Door;
using gbe2e::key::Enter;

class FullDisk : public ::testing::Test {
  protected:
    gbe2e::TempDir weaverDir;  // the exchange's socket, on an ordinary filesystem
    gbe2e::TempDir dir;        // the node directory: a small tmpfs, filled up
    bool mounted = false;
    std::unique_ptr<gbe2e::Nodeweaver> weaver;
    std::vector<std::unique_ptr<Door>> doors;

    void SetUp() override {
        if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
        if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            GTEST_SKIP() << "no small full filesystem for the test: mounting a tmpfs was refused ("
                         << std::strerror(errno) << "; it needs root)";
        mounted = true;
        weaver = std::make_unique<gbe2e::Nodeweaver>(weaverDir);
        ASSERT_TRUE(weaver->start());

        // Two known callers, then every block of the filesystem taken.
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"),
                          chat::aliasRecord(0, "ANN LEE", 3) + chat::aliasRecord(1, "BOB RAY", 3));
        std::map<int, gbe2e::UseronEntry> useron;
        useron[1].name = "ANN LEE";
        useron[2].name = "BOB RAY";
        gbe2e::writeUseron(dir.file("USERON.BBS"), useron);
        std::ofstream filler(dir.file("FILLER"), std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }

    void TearDown() override {
        doors.clear();
        weaver.reset();
        if (mounted) umount2(dir.path().c_str(), MNT_DETACH);
    }

    Door& start(int node) {
        doors.push_back(std::make_unique<Door>(dir));
        Door& door = *doors.back();
        door.config.sysopConsole = true;
        door.setEnv("NODEWEAVER_DIR", weaverDir.socketDir());
        door.startRemote({"N" + std::to_string(node), "P1", "A1", "T60", "F0", "U0", "L"});
        return door;
    }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(FullDisk, EveryLostWriteIsToldToTheSysopAndTheCaller) {
    Door& ann = start(1);
    ASSERT_TRUE(ann.caller().waitForText("Welcome back ANN LEE"));
    ASSERT_TRUE(ann.caller().waitForText("*** Room not joined: write error."));
    ASSERT_TRUE(ann.caller().waitForText(" minutes.\n"));
    EXPECT_TRUE(ann.sysop().waitForScreen("*** Unable to write GBNT!CNF.GBD (39)..."));
    EXPECT_TRUE(ann.sysop().waitForScreen("*** Unable to write GBNT!USR.GBD (39)..."));

    Door& bob = start(2);
    ASSERT_TRUE(bob.caller().waitForText("Welcome back BOB RAY"));
    ASSERT_TRUE(bob.caller().waitForText("*** Room not joined: write error."));
    ASSERT_TRUE(bob.caller().waitForText(" minutes.\n"));
    EXPECT_TRUE(bob.sysop().waitForScreen("*** Unable to write GBNT!USR.GBD (39)..."));

    // 45 lines posted, each one heard of as lost: the room record they take their slots from was
    // never written, and the sysop heard of the room file already.
    for (int i = 1; i <= 45; ++i) {
        ann.caller().typeLine("line " + std::to_string(i));
        ASSERT_TRUE(ann.caller().waitForText("*** Line not sent: write error.")) << i;
    }
    EXPECT_EQ(count(ann.caller().printed(), "*** Line not sent: write error."), 45);
    EXPECT_EQ(count(bob.caller().printed(), "line 1"), 0);
}

}  // namespace
