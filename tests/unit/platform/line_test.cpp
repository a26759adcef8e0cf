/*
 * Drives the caller's line, the keyboard, signals and the idle wait against real kernel objects:
 * socket pairs, a pseudo-terminal, a loopback connection, pipes and forked children. A line test
 * puts its setting in the environment before openPort, since that is where the port finds it.
 * Output is queued until lineFlush or waitForInput sends it, and input is taken with receiveByte
 * once the wait reports the line. The open port, the attached keyboard and the signal marks belong
 * to the whole process, so LineTest clears them after each test.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/caller_line.h"
#include "platform/keyboard.h"
#include "platform/line_transport.h"
#include "platform/shell.h"
#include "platform/wait.h"

namespace {

// The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
// 500000000 ns. A signal ends the sleep early.
void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// A stream may deliver its bytes in pieces, so this reads on until want is reached. It returns
// what it has after ten seconds of silence, an error or the end, and may return more than want.
std::string readSome(int fd, size_t want) {
    std::string got;
    while (got.size() < want) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class LineTest : public ::testing::Test {
  protected:
    // Many of these tests block when something goes wrong. The alarm's default action then ends
    // the process after 60 seconds instead of letting it hang.
    void SetUp() override {
        unsetenv("GBNET_FOSSIL");
        unsetenv("GBNET_COM1");
        alarm(60);
    }
    void TearDown() override {
        alarm(0);
        closePort();
        keyboardDetach();
        signalsClear();
        unsetenv("GBNET_COM1");
    }
    // A socket pair as the line: returns the far end.
    int socketLine() {
        // The line gets sv[0] by number through the environment; the test must close the far end
        // it receives.
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        setenv("GBNET_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
        EXPECT_TRUE(openPort(0));
        return sv[1];
    }
};

TEST_F(LineTest, PortSpecificationsThatCannotOpen) {
    // Three ways to fail: a well-formed number that is not an open descriptor, a number that does
    // not parse, and a path that does not exist.
    setenv("GBNET_COM2", "fd:999", 1);
    EXPECT_FALSE(openPort(1));
    setenv("GBNET_COM2", "fd:3x", 1);
    EXPECT_FALSE(openPort(1));
    setenv("GBNET_COM2", "/nonexistent/ttyS9", 1);
    EXPECT_FALSE(openPort(1));
    unsetenv("GBNET_COM2");
    EXPECT_FALSE(openPort(-1));
    EXPECT_TRUE(carrierLost(true));  // no line open: no carrier
    // With false the answer is no even though no line is open.
    EXPECT_FALSE(carrierLost(false));
    EXPECT_TRUE(fossilPresent());
    setenv("GBNET_FOSSIL", "none", 1);
    EXPECT_FALSE(fossilPresent());
    EXPECT_FALSE(openPort(0));
    unsetenv("GBNET_FOSSIL");
}

TEST_F(LineTest, PseudoTerminalCarriesBytesBothWaysRawAndHangsUp) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The port opens the terminal by its path, so this descriptor is not needed.
    close(slave);
    setenv("GBNET_COM1", name, 1);
    ASSERT_TRUE(openPort(0));
    EXPECT_FALSE(lineIsStdio());
    EXPECT_TRUE(lineCarrier());
    EXPECT_EQ(carrierDetect(), 0x80);

    ASSERT_EQ(write(master, "h\r\x03\xff", 4), 4);
    EXPECT_EQ(waitForInput(20000, false) & IDLE_LINE, IDLE_LINE);
    std::string got;
    // The & binds tighter than &&, so this tests the IDLE_LINE bit. The outer loop is there
    // because the four bytes may arrive over several waits.
    while (got.size() < 4 && waitForInput(20000, false) & IDLE_LINE)
        while (byteWaiting()) got.push_back(static_cast<char>(receiveByte()));
    EXPECT_EQ(got, std::string("h\r\x03\xff", 4));  // no echo, no CR translation, no signals
    EXPECT_EQ(lineStatus() & 1, 0);

    sendString("ok\n\xfe");
    lineFlush();
    EXPECT_EQ(readSome(master, 4), std::string("ok\n\xfe", 4));  // no LF to CR LF

    close(master);
    // The hang-up is reported through the same bit as input; carrierLost is what tells the two
    // apart.
    EXPECT_EQ(waitForInput(20000, false) & IDLE_LINE, IDLE_LINE);
    EXPECT_TRUE(carrierLost(true));
    EXPECT_FALSE(carrierLost(false));
    EXPECT_EQ(lineFd(), -1);
    EXPECT_EQ(receiveByte(), 0);  // no waiting on a dead line
    sendString("lost");           // dropped, not blocking
    // Once reported, the dead line no longer wakes the wait.
    EXPECT_EQ(waitForInput(20, false), IDLE_TIMEOUT);
}

// A door that connects to its caller: a loopback port where the BBS listens. Bytes pass as they
// are (no telnet), and the closed connection is carrier loss.
TEST_F(LineTest, LoopbackConnectionCarriesBytesAndItsCloseIsCarrierLoss) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the address lets the system pick a free one, which getsockname then reports for
    // the setting.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    setenv("GBNET_COM1", ("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
    // This can connect before accept() is called in the same thread, because the kernel completes
    // the connection into the listen queue.
    ASSERT_TRUE(openPort(0));
    const int bbs = accept(listener, nullptr, nullptr);
    ASSERT_GE(bbs, 0);
    EXPECT_FALSE(lineIsStdio());

    ASSERT_EQ(write(bbs, "caf\x82\xff\r", 6), 6);
    std::string got;
    while (got.size() < 6 && waitForInput(20000, false) & IDLE_LINE)
        while (byteWaiting()) got.push_back(static_cast<char>(receiveByte()));
    EXPECT_EQ(got, "caf\x82\xff\r");
    sendString("ok\xff");
    lineFlush();
    EXPECT_EQ(readSome(bbs, 3), "ok\xff") << "0xFF is not doubled: no telnet";

    close(bbs);
    EXPECT_EQ(waitForInput(20000, false) & IDLE_LINE, IDLE_LINE);
    EXPECT_TRUE(carrierLost(true));
    close(listener);
}

// All of 127.x.x.x counts as loopback, and an IPv4 address mapped into IPv6 is judged by the
// address inside. Ports run from 1 to 65535. An IPv6 address needs brackets, as "::1:2000" does
// not show where the port begins, and host names are refused, even localhost.
TEST(ConnectAddress, OnlyLoopbackIsAccepted) {
    const struct {
        const char* text;
        ConnectAddress is;
    } cases[] = {
        {"127.0.0.1:2000", ConnectAddress::Loopback},
        {"127.1.2.3:65535", ConnectAddress::Loopback},
        {"[::1]:2000", ConnectAddress::Loopback},
        {"10.0.0.1:23", ConnectAddress::NotLoopback},
        {"192.168.1.5:2000", ConnectAddress::NotLoopback},
        {"[::ffff:10.0.0.1]:23", ConnectAddress::NotLoopback},
        {"[2001:db8::1]:23", ConnectAddress::NotLoopback},
        {"127.0.0.1:0", ConnectAddress::Malformed},
        {"127.0.0.1:70000", ConnectAddress::Malformed},
        {"127.0.0.1", ConnectAddress::Malformed},
        {"::1:2000", ConnectAddress::Malformed},
        {"localhost:2000", ConnectAddress::Malformed},
        {"127.0.0.1:-1", ConnectAddress::Malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(checkConnectAddress(c.text), c.is) << c.text;
    // The setting's parser applies the same check, so a well-formed address elsewhere becomes
    // Invalid, a kind that has no transport.
    EXPECT_EQ(parseLineSetting("tcp:127.0.0.1:2000").kind, LineKind::Tcp);
    EXPECT_EQ(parseLineSetting("tcp:10.0.0.1:2000").kind, LineKind::Invalid) << "never another machine";
}

TEST_F(LineTest, IdleWaitBlocksUntilAByteArrives) {
    int far = socketLine();
    EXPECT_EQ(waitForInput(30, false), IDLE_TIMEOUT);
    pid_t child = fork();
    if (child == 0) {
        sleepMs(200);
        // _exit keeps the child from running the test program's exit handlers and flushing its
        // copy of buffered output.
        _exit(write(far, "k", 1) == 1 ? 0 : 1);
    }
    // The long limit only bounds a failure; the byte sent after 200 ms should end the wait.
    int r = waitForInput(30000, false);
    EXPECT_EQ(r, IDLE_LINE);
    EXPECT_EQ(byteWaiting(), 1);
    EXPECT_EQ(receiveByte(), 'k');
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    close(far);
}

TEST_F(LineTest, QueuedOutputIsFlushedBeforeWaitingAndNeverDropped) {
    int far = socketLine();
    sendByte('a');
    struct pollfd pfd = {far, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0);  // still queued
    // A wait of zero still sends the queue first; otherwise a caller could be left without the
    // prompt the door is waiting on.
    EXPECT_EQ(waitForInput(0, false), IDLE_TIMEOUT);
    EXPECT_EQ(readSome(far, 1), "a");

    // Far more than any buffer holds, read slowly by another process.
    const size_t total = 300000;
    pid_t child = fork();
    if (child == 0) {
        size_t seen = 0;
        bool inOrder = true;
        char buf[1000];
        while (seen < total) {
            ssize_t n = read(far, buf, sizeof buf);
            if (n <= 0) break;
            // The pattern repeats every 251 bytes, which does not fit power-of-two buffer sizes:
            // losing a block of 256 shifts it by 5 and shows up as a wrong byte.
            for (ssize_t i = 0; i < n; ++i)
                inOrder = inOrder && static_cast<uint8_t>(buf[i]) == static_cast<uint8_t>((seen + i) % 251);
            seen += static_cast<size_t>(n);
            // Only the first 20000 bytes are read slowly, which holds the writer back without
            // making the test long.
            if (seen < 20000) sleepMs(1);
        }
        _exit(seen == total && inOrder ? 0 : 1);
    }
    for (size_t i = 0; i < total; ++i) sendByte(static_cast<uint8_t>(i % 251));
    lineFlush();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(far);
}

// Looking for input between two sends must leave the queue alone, or output built from small
// pieces would go out piece by piece.
TEST_F(LineTest, WhatAPassQueuesGoesOutInOneWriteWhenTheNodeWaits) {
    int far = socketLine();
    sendByte('a');
    EXPECT_EQ(byteWaiting(), 0);
    sendString("bc");
    EXPECT_EQ(byteWaiting(), 0);
    struct pollfd pfd = {far, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0) << "a look for a byte writes nothing";
    EXPECT_EQ(waitForInput(0, false), IDLE_TIMEOUT);
    char buf[16];
    EXPECT_EQ(read(far, buf, sizeof buf), 3) << "one write";
    close(far);
}

TEST_F(LineTest, HangupSignalDropsCarrier) {
    int far = socketLine();
    EXPECT_FALSE(carrierLost(true));
    // The default action of SIGHUP would end the process, so a handler must be in place by now
    // although this test installs none itself. raise() returns after the handler has run, so the
    // checks below do not race with it.
    raise(SIGHUP);
    EXPECT_TRUE(signalHangup());
    EXPECT_TRUE(carrierLost(true));
    // Asking about the hang-up did not use it up: the wait still reports the signal.
    EXPECT_NE(waitForInput(20000, false) & IDLE_SIGNAL, 0);
    close(far);
}

TEST_F(LineTest, TerminateSignalWakesTheWait) {
    pid_t parent = getpid();
    // No port is opened here, so the handlers are installed explicitly, and before the fork, so
    // that the child's SIGTERM cannot arrive first and end the process.
    signalsInstall();
    pid_t child = fork();
    if (child == 0) {
        sleepMs(200);
        kill(parent, SIGTERM);
        _exit(0);
    }
    EXPECT_EQ(waitForInput(30000, false), IDLE_SIGNAL);
    EXPECT_TRUE(signalTerminate());
    // Reported once: the next wait sleeps again.
    EXPECT_EQ(waitForInput(20, false), IDLE_TIMEOUT);
    waitpid(child, nullptr, 0);
}

TEST_F(LineTest, KeyboardKeysWakeTheWaitAndALoneEscapeComesOnTime) {
    EXPECT_EQ(runShell(), -1);  // no local terminal: returns at once
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(keyboardAttach(fds[0]));
    EXPECT_EQ(keyWaiting(), 0);
    // ESC O P is the F1 key and must come out as one key, followed by 'z'.
    ASSERT_EQ(write(fds[1], "\x1bOPz", 4), 4);
    EXPECT_EQ(waitForInput(20000, false), IDLE_KEYBOARD);
    EXPECT_EQ(keyWaiting(), 1);
    EXPECT_EQ(keyWaiting(), 1);  // looking does not take it
    // A key holds the scan code in the high byte and the character in the low one: F1 is 3B with
    // no character, and 'z' is 2C with 7A.
    EXPECT_EQ(readKey(), 0x3B00);
    EXPECT_EQ(lastScanCode(), 0x3B);
    EXPECT_EQ(readKey(), 0x2C7A);
    EXPECT_EQ(lastScanCode(), 0x2C);

    // A lone ESC is no key until its time-out; the wait is cut short to deliver it.
    ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
    EXPECT_EQ(waitForInput(60000, false), IDLE_KEYBOARD);
    EXPECT_EQ(readKey(), 0x011B);

    // The terminal going away wakes the wait once (the door then ends a local session); it is no
    // key, and later waits go back to sleeping.
    close(fds[1]);
    EXPECT_EQ(waitForInput(20000, false), IDLE_KEYBOARD);
    EXPECT_EQ(waitForInput(50, false), IDLE_TIMEOUT);
    EXPECT_EQ(keyWaiting(), 0);
    EXPECT_EQ(readKey(), 0);
    close(fds[0]);
}

TEST_F(LineTest, APasteLongerThanTheKeyQueueArrivesWhole) {
    // 255 keys, then an ESC whose following byte brings out two keys at the queue's last place,
    // then far more than the queue holds.
    std::string paste;
    for (int i = 0; i < 255; ++i) paste.push_back(static_cast<char>('a' + i % 26));
    // No escape sequence starts with "ESC !", so the decoder gives back an ESC key and then '!'.
    paste += "\x1b!";
    for (int i = 0; i < 700; ++i) paste.push_back(i % 50 == 49 ? '\r' : static_cast<char>('0' + i % 10));
    std::vector<uint16_t> expected;
    // The expected keys come from a decoder emptied after every byte, so the length of the queue
    // plays no part in them.
    KeyDecoder oracle;
    for (char c : paste) {
        oracle.feed(static_cast<uint8_t>(c), 0);
        while (oracle.hasKey()) expected.push_back(oracle.takeKey());
    }
    // 255 + 2 + 700 bytes must give 957 keys, one per byte; this confirms that the ESC pair really
    // yields two.
    ASSERT_EQ(expected.size(), paste.size());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(keyboardAttach(fds[0]));
    // All 957 bytes fit in the pipe at once, so this write does not block although nobody is
    // reading yet.
    ASSERT_EQ(write(fds[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    // The door looks several times before it takes anything: nothing may be read and lost.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keyWaiting(), 1);
        EXPECT_EQ(waitForInput(20000, false), IDLE_KEYBOARD);
    }
    std::vector<uint16_t> got;
    // The inner loop empties what is queued, and the next wait lets the rest of the pipe come in.
    // Comparing the whole list shows a lost, doubled or reordered key.
    while (got.size() < expected.size() && waitForInput(20000, false) == IDLE_KEYBOARD)
        while (keyWaiting()) got.push_back(readKey());
    EXPECT_EQ(got, expected);
    close(fds[1]);
    close(fds[0]);
}

}  // namespace
