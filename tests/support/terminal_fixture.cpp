/*
 * Gives each test a temporary directory of its own, used as both node and program directory, and a
 * reset 80 by 25 console. The door's two people are played over descriptors: the caller through a
 * socket pair, the sysop through a pipe. connectCaller must run before callerTypes or callerBytes,
 * and attachKeyboard before sysopTypes, since the descriptors are -1 until then. TearDown lets go
 * of logs, port and keyboard before it closes descriptors and deletes the directory.
 */
#include "tests/support/terminal_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/caller_line.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/wait.h"

#include "tests/support/door_namespaces.h"

void TerminalTest::SetUp() {
    char tmpl[] = "/tmp/gbnet-terminal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    consoleReset();
    signalsClear();
    resetDoorState();
    startupConfig().screenWidth = 80;
    startupConfig().screenHeight = 25;
    snprintf(startupConfig().nodePath, sizeof startupConfig().nodePath, "%s/", dir_.c_str());
    snprintf(startupConfig().exePath, sizeof startupConfig().exePath, "%s/", dir_.c_str());

    snprintf(ownRecord().name, sizeof ownRecord().name, "JOHN SMITH");
    ownRecord().node = 1;
    startupConfig().node = 1;
}

void TerminalTest::TearDown() {
    if (logs().captureOn) closeCapture();
    if (logs().transcriptFile >= 0) {
        toggles().setTranscript(false);
        closeTranscript();
    }
    closePort();
    keyboardDetach();
    // -1 marks an end that was never opened or is already closed, so tests without a caller or
    // keyboard pass through here too.
    for (int* fd : {&callerFd_, &doorFd_, &keyWrite_, &keyRead_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    unsetenv("GBNET_COM1");
    consoleSetSink(nullptr, nullptr);
    consoleReset();
    // Setting GBNET_KEEP_TMP to any value, even an empty one, keeps the directory for inspection.
    if (!getenv("GBNET_KEEP_TMP")) std::filesystem::remove_all(dir_);
}

void TerminalTest::connectCaller() {
    int pair[2];
    // A failed ASSERT leaves just this helper; the calling test runs on.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    doorFd_ = pair[0];
    callerFd_ = pair[1];
    // Descriptor 7, for example, is handed over as "fd:7".
    const std::string job = "fd:" + std::to_string(doorFd_);
    setenv("GBNET_COM1", job.c_str(), 1);
    ASSERT_TRUE(openPort(0));
    startupConfig().port = 0;
    startupConfig().speed = 38400;
    toggles().setRemote(1);
}

std::string TerminalTest::callerBytes() {
    lineFlush();
    std::string bytes;
    for (;;) {
        pollfd pfd{callerFd_, POLLIN, 0};
        // The zero timeout ends the loop once nothing is waiting; a bare read would block on the
        // empty socket.
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
        char buf[4096];
        const ssize_t n = read(callerFd_, buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

void TerminalTest::callerTypes(const std::string& bytes) {
    ASSERT_EQ(write(callerFd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void TerminalTest::callerHangsUp() {
    close(callerFd_);
    // Keeps TearDown from closing the same number again, which may belong to another file by then.
    callerFd_ = -1;
}

void TerminalTest::attachKeyboard() {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    keyRead_ = fds[0];
    keyWrite_ = fds[1];
    ASSERT_TRUE(keyboardAttach(keyRead_));
}

void TerminalTest::sysopTypes(const std::string& bytes) {
    ASSERT_EQ(write(keyWrite_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string TerminalTest::row(int number) {
    char text[CONSOLE_WIDTH + 1];
    consoleRowText(number, text, sizeof text);
    return text;
}

std::string TerminalTest::screen() {
    std::string all;
    for (int r = 1; r <= consoleHeight(); ++r) {
        if (r > 1) all += "\n";
        all += row(r);
    }
    return all;
}

uint8_t TerminalTest::attrAt(int col, int rowNumber) { return consoleCell(col, rowNumber).attr; }

std::string TerminalTest::readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A file that can't be opened yields an empty string, not a failure.
    text << in.rdbuf();
    return text.str();
}

void TerminalTest::writeFile(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}
