/*
 * Sets up the door as node 2 in a directory of its own and lets a test play the person at the
 * local console. Keys go in through types, which fills a pipe the keyboard reads; screen bytes
 * come back through a console sink that appends to one static buffer, which shown empties. The
 * door keeps its state in globals, so SetUp resets that state before configuring it, and TearDown
 * closes the files, detaches the keyboard and removes the sink before the next test.
 */
#include "tests/support/profile_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/shared_records.h"
#include "door/actions/actions.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/bbs/nodeinfo.h"
#include "door/commands/parser.h"
#include "door/console/logs.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/wait.h"

#include "door/terminal/input_internal.h"
#include "tests/support/door_namespaces.h"

namespace {

// The sink is a plain function without access to the fixture, so the bytes live in a static that
// collectScreen and the fixture's methods share.
std::string& screenBytes() {
    static std::string bytes;
    return bytes;
}

void collectScreen(uint8_t byte, void*) { screenBytes().push_back(char(byte)); }

}  // namespace

void ProfileTest::SetUp() {
    char pattern[] = "/tmp/gbnet-profile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    consoleReset();
    signalsClear();
    resetDoorState();
    std::snprintf(startupConfig().nodePath, sizeof startupConfig().nodePath, "%s/", dir_.c_str());
    std::snprintf(startupConfig().exePath, sizeof startupConfig().exePath, "%s/", dir_.c_str());
    std::snprintf(startupConfig().semaphorePath, sizeof startupConfig().semaphorePath, "%s/", dir_.c_str());
    startupConfig().node = 2;

    // No status lines in the middle of what the tests read.
    inputState().lastStatusDraw = nowSeconds() + 24 * 3600;

    nodeInfo() = NodeInfoState{};
    freeQuestionnaire();
    freeActionTable();

    std::snprintf(ownRecord().name, sizeof ownRecord().name, "JOHN");
    ownRecord().node = 2;
    // The buffer outlives each fixture object, so bytes left by an earlier test are dropped before
    // the sink is connected.
    screenBytes().clear();
    consoleSetSink(collectScreen, nullptr);
    ASSERT_TRUE(openSharedFiles());
    // The caller is in PUBLIC, whose record is in the room file: a post takes its slot from it.
    std::snprintf(roomRecord().name, sizeof roomRecord().name, "PUBLIC");
    // The number matches the position passed to writeRoomAt below; keep the two equal.
    roomRecord().number = 1;
    roomRecord().occupants = 1;
    ASSERT_TRUE(writeRoomAt(1, roomRecord()));

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any program executed during the test.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    keyRead_ = fds[0];
    keyWrite_ = fds[1];
    ASSERT_TRUE(keyboardAttach(keyRead_));
}

void ProfileTest::TearDown() {
    closeSharedFiles();
    closeNodeInfo();
    freeQuestionnaire();
    freeActionTable();
    keyboardDetach();
    // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so the descriptors may still
    // be -1 here.
    for (int* fd : {&keyRead_, &keyWrite_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    consoleSetSink(nullptr, nullptr);
    consoleReset();
    if (!getenv("GBNET_KEEP_TMP")) std::filesystem::remove_all(dir_);
}

void ProfileTest::types(const std::string& keys) {
    // The keys must fit into the free space of the pipe: the write blocks when it is full, and the
    // reader runs in this same thread.
    ASSERT_EQ(write(keyWrite_, keys.data(), keys.size()), ssize_t(keys.size()));
}

std::string ProfileTest::shown() {
    std::string bytes = screenBytes();
    screenBytes().clear();
    return bytes;
}

uint8_t ProfileTest::attrAt(int col, int row) { return consoleCell(col, row).attr; }

std::string ProfileTest::row(int number) {
    char text[CONSOLE_WIDTH + 1];
    consoleRowText(number, text, sizeof text);
    return text;
}

std::string ProfileTest::readFile(const std::string& file) {
    // A file that cannot be opened yields an empty string, the same as an empty file; use exists()
    // to tell them apart.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ProfileTest::writeFile(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

bool ProfileTest::exists(const std::string& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0;
}

std::string ProfileTest::lastPosted() {
    std::string lines = readFile(path("GBNT!LIN.GBD"));
    // Records lie back to back and the text starts two bytes into each. For slot 0 the text is at
    // byte 2, so a file shorter than 83 bytes counts as nothing posted. Building the string from a
    // char pointer ends it at the first zero byte.
    std::size_t at = std::size_t(lastPostedSlot()) * sizeof(LineRecord) + 2;
    if (lines.size() < at + 81) return "<nothing posted>";
    return std::string(lines.c_str() + at);
}
