// A node directory other users may write, with links planted where the door writes its files: the
// files the links point at stay as they were, and the door warns about the directory at start.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/door_session/session_fixture.h"

namespace sessione2e {
namespace {

constexpr char kWarning[] = "may be written by other users and is not sticky";

class PlantedLinkTest : public SessionTest {
  protected:
    // The node directory open to everyone, not sticky, and a file of the BBS user elsewhere.
    void SetUp() override {
        ASSERT_EQ(chmod(door->dir().path().c_str(), 0777), 0);
        gbe2e::writeFile(precious(), "the BBS user's own file\n");
    }
    std::string precious() const { return elsewhere.file("precious.txt"); }
    void plant(const std::string& name) { ASSERT_EQ(symlink(precious().c_str(), file(name).c_str()), 0); }
    static bool isLink(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    gbe2e::TempDir elsewhere;
};

TEST_F(PlantedLinkTest, TheLocalScreenCopyReplacesAPlantedLinkAndTheDirectoryIsWarnedAbout) {
    plant("GBNT!LCL.1");
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->startRemote({"N1", "P1"});
    ASSERT_TRUE(door->caller().waitForText("Type /? for a list of commands.\n"));
    ASSERT_TRUE(waitForLocal("Gabblenet! Version 5.03.04"));
    door->caller().typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);

    EXPECT_EQ(gbe2e::readFile(precious()), "the BBS user's own file\n");
    EXPECT_FALSE(isLink(file("GBNT!LCL.1")));
    EXPECT_TRUE(localShows(kWarning)) << localScreen();
    EXPECT_NE(door->stderrText().find(kWarning), std::string::npos) << door->stderrText();
    EXPECT_NE(read("GBNT!LOG.GBD").find(kWarning), std::string::npos) << read("GBNT!LOG.GBD");
}

// The shared files are opened, never followed: a planted link in place of one makes the door
// stop with a word instead of reading or writing what it points at.
TEST_F(PlantedLinkTest, ASharedFilePlantedAsALinkIsNotOpened) {
    plant("GBNT!USR.GBD");
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->startRemote({"N1", "P1"});
    EXPECT_NE(door->waitForExit(), 0);
    EXPECT_EQ(gbe2e::readFile(precious()), "the BBS user's own file\n");
    EXPECT_TRUE(isLink(file("GBNT!USR.GBD")));
    EXPECT_TRUE(localShows("GBNT!USR.GBD")) << localScreen();
}

}  // namespace
}  // namespace sessione2e
