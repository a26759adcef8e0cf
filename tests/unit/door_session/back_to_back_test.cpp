// Two sessions in one process: the second starts from nothing the first left behind.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/file_names.h"
#include "common/shared_records.h"
#include "door/console/logs.h"
#include "door/terminal/codec.h"
#include "platform/dosfile.h"
#include "tests/support/session_fixture.h"

#include "tests/support/door_namespaces.h"

namespace sessiontest {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BackToBack : public DoorStateTest {
  protected:
    void SetUp() override {
        DoorStateTest::SetUp();
        setenv("G_NODE", dir.path().c_str(), 1);
        setenv("GBNET_CONSOLE", "none", 1);
        std::ofstream(dir.slash() + NODE_TABLE_FILE).put('\0');
    }
    void TearDown() override {
        unsetenv("GBNET_CONSOLE");
        DoorStateTest::TearDown();
    }
    int run(const std::vector<std::string>& arguments) {
        Args args(arguments);
        return doorMain(args.argc(), args.argv());
    }
    TempDirectory dir;
};

// The first door finds its node taken and leaves the node's copy of the local screen to the
// running door; the second fails before it claims a node, and its failure is on its own copy.
TEST_F(BackToBack, ARefusedNodeDoesNotSilenceTheNextSessionsLocalScreen) {
    const int holder = dosOpen((dir.slash() + NODE_TABLE_FILE).c_str(), DOS_READWRITE | DOS_DENY_NONE);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(dosHoldMark(holder, NODE_LIVENESS_BASE + 1), 0);
    EXPECT_EQ(run({"N1"}), 1);
    dosClose(holder);
    EXPECT_EQ(fileText(dir.slash() + "GBNT!LCL.1"), "") << "the running door's copy is left alone";

    EXPECT_EQ(run({"N2", "X"}), 2);
    EXPECT_NE(fileText(dir.slash() + "GBNT!LCL.2").find("Unknown option <X>!"), std::string::npos)
        << fileText(dir.slash() + "GBNT!LCL.2");
}

// What a session leaves half done (a UTF-8 character cut by a hang-up, a capture open) is gone
// when the next one starts.
TEST_F(BackToBack, NothingHalfDoneCarriesOver) {
    uint8_t key = 0;
    EXPECT_FALSE(codecFor(GRAPHICS_ANSI, true).decode(0xC3, key));  // the first byte of "é"
    snprintf(startupConfig().nodePath, PATH_FIELD, "%s", dir.slash().c_str());
    openCapture();
    ASSERT_TRUE(logs().captureOn);

    resetDoorState();
    EXPECT_FALSE(codecFor(GRAPHICS_ANSI, true).decode(0xA9, key)) << "a stray continuation byte: no key";
    EXPECT_FALSE(logs().captureOn);
    EXPECT_EQ(logs().captureFile, -1);
    EXPECT_EQ(logs().captureBuffer, nullptr);
}

}  // namespace
}  // namespace sessiontest
