// The link's keys in the shared configuration file: peers (repeated, with a host mask) and the
// IRC users' flood limit are read from link.<key> lines as from the link's own file.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"

namespace {

// Runs gbnet-link with -t in dir, GBNET_CONFIG naming the given file, and returns what it wrote to
// standard output; the exit status comes back through code.
std::string checked(const gbe2e::TempDir& dir, const std::string& config, int& code) {
    const std::string outPath = dir.file("out.txt");
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    gbe2e::ProcessSpec job;
    job.program = std::string(GBNET_BIN_DIR) + "/gbnet-link";
    job.args = {"-t"};
    job.workDir = dir.path();
    // Removed so that values inherited from the test run's own environment cannot reach the
    // program.
    job.unsetEnv = {"GBNET_LINK_CONFIG", "NODEWEAVER_DIR"};
    job.env = {{"GBNET_CONFIG", config}};
    job.fds = {{1, out}};
    {
        gbe2e::Process p(job);
        code = p.waitForExit();
    }
    ::close(out);
    // Read only after waitForExit has returned, so the text is complete.
    return gbe2e::readFile(outPath);
}

TEST(LinkSharedConfiguration, PeersAndTheFloodLimitComeFromLinkLines) {
    gbe2e::TempDir dir;
    const std::string config = dir.file("gabblenet.conf");
    gbe2e::writeFile(config,
                     "link.board = ALPHA\n"
                     "link.peer = BETA\n"
                     "link.peer = GAMMA GAMMA!*gabblenet@*.gamma.test # its link's host\n"
                     "link.irc_flood = 8 3\n");
    int code = -1;
    const std::string out = checked(dir, config, code);
    EXPECT_EQ(code, 0) << out;
    // One needle across both lines: it also requires file order, no mask after BETA, and GAMMA's
    // line ending right at the mask, with the # remark dropped.
    EXPECT_NE(out.find("peer BETA\npeer GAMMA from GAMMA!*gabblenet@*.gamma.test\n"), std::string::npos)
        << out;
    // In "8 3" the first number is lines, the second seconds.
    EXPECT_NE(out.find("IRC users' flood limit: 8 lines in 3 s\n"), std::string::npos) << out;
    gbe2e::writeFile(config, "link.board = ALPHA\nlink.irc_flood = off\n");
    EXPECT_NE(checked(dir, config, code).find("IRC users' flood limit: off\n"), std::string::npos);
    gbe2e::writeFile(config, "link.board = ALPHA\n");
    // With no link.irc_flood line the limit is not off but a default, 5 lines in 2 s.
    EXPECT_NE(checked(dir, config, code).find("IRC users' flood limit: 5 lines in 2 s\n"), std::string::npos);
}

}  // namespace
