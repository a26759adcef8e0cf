// What a sysop setting the door up sees: the usage under its banner on the terminal or on
// standard error without one, a menu that starts on its own line, nodeweaver's advice on a
// directory it refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace bbse2e {
namespace {

using gbe2e::Door;

// Four separate set-ups, each with its own directory or door. Two start a door with no arguments,
// expect exit code 2 and look for the usage, once on the local terminal's screen and once in the
// captured standard error. The third opens the menu inside a running BBS session, and the last
// runs nodeweaver directly and reads its complaint from a file.
TEST(SysopView, TheUsageStaysUnderTheBannerOnTheSysopsTerminal) {
    Door door;
    door.startLocal({});
    EXPECT_EQ(door.waitForExit(), 2);
    gbe2e::Terminal& local = door.caller();
    ASSERT_TRUE(local.waitForScreen("Usage : GBNET! <options>"));
    const auto banner = local.screen().find(" Gabblenet! Version 5.03.04");
    const auto usage = local.screen().find("Usage : GBNET! <options>");
    // Both finds must have succeeded before their rows are read below.
    ASSERT_TRUE(banner && usage) << local.describe();
    EXPECT_EQ(banner->row + 1, usage->row) << local.describe();
}

TEST(SysopView, WithoutATerminalTheUsageGoesToStandardError) {
    Door door;
    door.startRemote({});
    EXPECT_EQ(door.waitForExit(), 2);
    const std::string err = door.stderrText();
    EXPECT_NE(err.find("Usage : GBNET! <options>"), std::string::npos) << err;
    EXPECT_NE(err.find("&<first_last>        use in non-bbs mode"), std::string::npos) << err;
}

TEST(SysopView, TheSampleMenuStartsOnAFreshLine) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    Door door;
    for (const char* name : {"GBNT!MNU.ANS", "GBNT!MNU.ASC"})
        std::filesystem::copy_file(std::string(GBNET_SOURCE_DIR) + "/samples/" + name, door.file(name));
    gbe2e::BbsDropFiles d;
    d.realName = "Ann Lee";
    gbe2e::writeBbsDropFiles(door.file("tmp/1"), d);
    // A 76-byte record built by hand: zero bytes throughout, except the seven-letter name at
    // offsets 2 to 8 and again at 38 to 44, and the two single bytes set at 74 and 75.
    std::string alias(76, '\0');
    alias.replace(2, 7, "ANN LEE");
    alias.replace(38, 7, "ANN LEE");
    alias[74] = 'F';
    alias[75] = 3;
    gbe2e::writeFile(door.file("GBNT!ALS.GBD"), alias);
    door.setEnv("GBNET_CHARSET", "cp437");
    door.startBbs({"1"});
    ASSERT_TRUE(door.caller().waitForText(" minutes.\n"));
    door.caller().typeLine("/?");
    ASSERT_TRUE(door.caller().waitForText("Gabblenet! Commands"));
    const auto top = door.caller().screen().find("\xda\xc4\xc4\xc4 Gabblenet! Commands");
    ASSERT_TRUE(top) << door.caller().describe();
    // The typed command leaves the cursor further right on its line, so a menu that began there
    // would put its corner past column 1.
    EXPECT_EQ(top->col, 1) << "the box is not shifted behind the typed command";
    door.caller().typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST(SysopView, NodeweaverSaysHowToFixADirectoryItRefuses) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir dir;
    // Mode 0755 lets group and others into the directory, which is what the daemon must refuse;
    // the advice expected below is to set 0700.
    const std::string nw = dir.mkSocketDir(0755);
    gbe2e::ProcessSpec job;
    job.program = gbe2e::Nodeweaver::program();
    job.env = {{"NODEWEAVER_DIR", nw}};
    const std::string errPath = dir.file("nw.err");
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    // Descriptor 2 of the child is the file, so its error text can be read back after it ends.
    job.fds = {{2, errFd}};
    gbe2e::Process daemon(job);
    ::close(errFd);
    EXPECT_NE(daemon.waitForExit(), 0);
    const std::string err = gbe2e::readFile(errPath);
    EXPECT_NE(err.find("chmod 0700 '" + nw + "'"), std::string::npos) << err;
}

}  // namespace
}  // namespace bbse2e
