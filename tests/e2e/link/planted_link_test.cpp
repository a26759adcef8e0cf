// The link's remote list in a node directory other users may write, with links planted at its name
// and at the name of the file it used to write first: the files they point at stay as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/wait.h"
#include "tests/e2e/link/boards.h"

namespace {

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(LinkPlantedLinks, TheRemoteListIsWrittenNeverThroughAPlantedLink) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    linke2e::Board alpha("ALPHA");
    gbe2e::TempDir elsewhere;
    ASSERT_EQ(chmod(alpha.dir().path().c_str(), 0777), 0);
    const std::string fresh = elsewhere.file("fresh.txt"), current = elsewhere.file("current.txt");
    gbe2e::writeFile(fresh, "the BBS user's own file\n");
    gbe2e::writeFile(current, "another file of the BBS user\n");
    ASSERT_EQ(symlink(fresh.c_str(), alpha.dir().file("GBNT!RMT.GBD.new").c_str()), 0);
    ASSERT_EQ(symlink(current.c_str(), alpha.dir().file("GBNT!RMT.GBD").c_str()), 0);

    ASSERT_TRUE(alpha.start(linke2e::freePort()));
    const std::string list = alpha.dir().file("GBNT!RMT.GBD");
    gbe2e::waitUntil([&] { return !isLink(list); });  // the planted link counts as a list at start
    EXPECT_EQ(gbe2e::readFile(list), "GBNET-LINK DOWN 49\n");
    EXPECT_FALSE(isLink(list)) << alpha.linkStderr();
    EXPECT_EQ(gbe2e::readFile(fresh), "the BBS user's own file\n");
    EXPECT_EQ(gbe2e::readFile(current), "another file of the BBS user\n");
    EXPECT_EQ(alpha.stopLink(), 0);
    EXPECT_EQ(gbe2e::readFile(fresh), "the BBS user's own file\n");
    EXPECT_EQ(gbe2e::readFile(current), "another file of the BBS user\n");
}

}  // namespace
