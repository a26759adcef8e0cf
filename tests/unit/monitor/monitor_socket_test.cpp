// The monitor socket of platform/monitor: requests, the screen a monitor receives (read back
// through libvterm), the bounded buffer of a monitor that does not read, keys, who is served, and
// the socket's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/keyboard.h"
#include "platform/monitor_protocol.h"
#include "platform/monitor_server.h"
#include "platform/syscalls.h"

namespace {

size_t statusLine(char* out, size_t size) { return static_cast<size_t>(snprintf(out, size, "1\t7\tJOE\n")); }

class MonitorSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/gbnet-monitor-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        dir = base + "/nw";
        setenv("NODEWEAVER_DIR", dir.c_str(), 1);
        consoleReset();
        while (keyWaiting()) readKey();
        vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    void TearDown() override {
        for (int fd : opened) close(fd);
        monitorStop();
        resetSysCalls();
        consoleReset();
        vterm_free(vt);
        unsetenv("NODEWEAVER_DIR");
        std::string command = "rm -rf '" + base + "'";
        (void)!system(command.c_str());
    }

    std::string socketPath(unsigned node = 7) const { return dir + "/node-" + std::to_string(node); }

    int connectTo(unsigned node = 7) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath(node).c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        opened.push_back(fd);
        return fd;
    }
    // A few idle turns of the node's loop (accepts, reads, publishes).
    void turns(int count = 3) {
        for (int i = 0; i < count; ++i) eventLoop().runOnce(20, LOOP_ALL & ~LOOP_ONE_SHOT);
    }
    // Turns until the monitor's next update may go out, then one more.
    void afterInterval() {
        const uint64_t until = monotonicMs() + MONITOR_UPDATE_MS + 50;
        while (monotonicMs() < until) turns(1);
    }
    // What arrived on fd so far, fed to the emulator too.
    std::string take(int fd) {
        std::string all;
        for (;;) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) break;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            all.append(buf, static_cast<size_t>(n));
        }
        vterm_input_write(vt, all.data(), all.size());
        return all;
    }
    std::string rowText(int row) {
        std::string text;
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell = {};
            vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
            text += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0] < 0x80 ? cell.chars[0] : '?');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    std::string attach(int fd) {
        send(fd, "U", 1, 0);
        turns();
        return take(fd);
    }

    std::string base, dir;
    std::vector<int> opened;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
};

TEST_F(MonitorSocketTest, ListensInAPrivateDirectoryAndAnswersAStatusRequest) {
    ASSERT_TRUE(monitorStart(7, statusLine));
    struct stat st = {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    int fd = connectTo();
    ASSERT_GE(fd, 0);
    send(fd, "s", 1, 0);
    turns();
    EXPECT_EQ(take(fd), "1\t7\tJOE\n");
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "closed after the answer";
    EXPECT_EQ(monitorStats().connections, 0);

    // An unknown request is closed without an answer.
    fd = connectTo();
    send(fd, "?", 1, 0);
    turns();
    EXPECT_EQ(take(fd), "");
    EXPECT_EQ(monitorStats().connections, 0);

    monitorStop();
    EXPECT_NE(lstat(socketPath().c_str(), &st), 0) << "the socket goes with the door";
}

TEST_F(MonitorSocketTest, AFullScreenOnAttachThenOnlyTheChanges) {
    ASSERT_TRUE(monitorStart(7, statusLine));
    textattr(0x1E);
    consolePuts("first line\r\n");
    gotoxy(1, 25);
    textattr(0x70);
    consolePuts(" status");
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    const std::string full = attach(fd);
    EXPECT_EQ(full.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "a full screen starts with a clear";
    EXPECT_EQ(rowText(1), "first line");
    EXPECT_EQ(rowText(25), " status");
    VTermScreenCell cell = {};
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    EXPECT_EQ(cell.fg.indexed.idx, 11);  // bright yellow (PC 0x0E: ANSI 3 bright)
    EXPECT_EQ(monitorStats().watching, 1);

    // One changed cell: the update is that cell and the cursor, not the screen.
    gotoxy(1, 1);
    textattr(0x1E);
    consolePuts("F");
    afterInterval();
    const std::string update = take(fd);
    EXPECT_EQ(update.find("\x1b[2J"), std::string::npos);
    EXPECT_LT(update.size(), 64u) << update;
    EXPECT_EQ(rowText(1), "First line");

    // Nothing changed: nothing sent, and nothing wakes the idle loop for the monitor.
    afterInterval();
    EXPECT_EQ(take(fd), "");
    EXPECT_FALSE(eventLoop().runOnce(100, LOOP_ALL & ~LOOP_ONE_SHOT));
}

TEST_F(MonitorSocketTest, AMonitorThatDoesNotReadGetsAFullScreenLater) {
    ASSERT_TRUE(monitorStart(7, statusLine));
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    attach(fd);
    // Whole screens of changing text while the monitor reads nothing: the door's buffer stays
    // bounded and updates are dropped.
    for (int round = 0; round < 40 && monitorStats().dropped == 0; ++round) {
        gotoxy(1, 1);
        for (int r = 0; r < 24; ++r) {
            std::string line;
            for (int c = 0; c < 79; ++c) line += char('A' + (round + r + c) % 26);
            consolePuts((line + "\r\n").c_str());
        }
        afterInterval();
    }
    ASSERT_GT(monitorStats().dropped, 0u);
    const uint64_t fullBefore = monitorStats().fullScreens;
    textattr(0x07);
    clrscr();
    gotoxy(1, 3);
    consolePuts("the screen now");

    // Reading again: what was queued, then a full screen of the screen as it is.
    std::string all;
    for (int i = 0; i < 100 && monitorStats().fullScreens == fullBefore; ++i) {
        all += take(fd);
        turns(1);
    }
    afterInterval();
    all += take(fd);
    EXPECT_GT(monitorStats().fullScreens, fullBefore);
    EXPECT_EQ(rowText(3), "the screen now");
    EXPECT_EQ(rowText(1), "");
}

TEST_F(MonitorSocketTest, KeysOfAnAttachedMonitorAreLocalKeys) {
    ASSERT_TRUE(monitorStart(7, statusLine));
    int fd = connectTo();
    attach(fd);
    const unsigned char keys[] = {0, 0x3C, 'h', 0x23, 0};  // F2, 'h', and half a key word
    send(fd, keys, sizeof keys, 0);
    turns();
    ASSERT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), keyWord(SCAN_F2, 0));
    EXPECT_EQ(lastScanCode(), SCAN_F2);
    EXPECT_EQ(readKey(), keyWord(0x23, 'h'));
    EXPECT_FALSE(keyWaiting());
    const unsigned char rest[] = {0x2D};  // ... the rest: ALT-X
    send(fd, rest, sizeof rest, 0);
    turns();
    EXPECT_EQ(readKey(), keyWord(SCAN_ALT_X, 0));

    // More keys than the keyboard queues: the rest waits in the socket until the door takes keys,
    // none is lost.
    std::string many;
    for (int i = 0; i < 600; ++i) many += std::string{char('a' + i % 26), 0};
    send(fd, many.data(), many.size(), 0);
    std::string got;
    for (int round = 0; round < 50 && got.size() < 600; ++round) {
        turns(1);
        while (keyWaiting()) got += char(readKey() & 0xFF);
    }
    ASSERT_EQ(got.size(), 600u);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(got[i], char('a' + i % 26)) << i;

    // A status connection's bytes are never keys.
    int other = connectTo();
    const unsigned char asked[] = {'s', 0, 0x3C};
    send(other, asked, sizeof asked, 0);
    turns();
    EXPECT_FALSE(keyWaiting());
}

// A peer whose credentials cannot be read, or are not ours, is closed at once: no screen, no keys.
// The clock moved on by this much (the grace of silent connections without waiting it out).
int64_t clockShiftMs = 0;
int shiftedClock(clockid_t clock, struct timespec* ts) {
    int r = realSysCalls().clockGettime(clock, ts);
    if (clock == CLOCK_MONOTONIC) {
        int64_t ns = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + clockShiftMs * 1000000;
        ts->tv_sec = static_cast<time_t>(ns / 1000000000);
        ts->tv_nsec = static_cast<long>(ns % 1000000000);
    }
    return r;
}

// Connections that never say what they want cannot keep the node from answering: a newcomer
// takes the place of the oldest of them, and each is closed once its grace ran out.
TEST_F(MonitorSocketTest, SilentConnectionsNeverHideTheNode) {
    ASSERT_TRUE(monitorStart(7, statusLine));
    std::vector<int> silent;
    for (int i = 0; i < MONITOR_MAX_CONNECTIONS; ++i) {
        int fd = connectTo();
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        turns(1);
    }
    turns();
    EXPECT_EQ(monitorStats().connections, MONITOR_MAX_CONNECTIONS);
    int asking = connectTo();
    ASSERT_GE(asking, 0);
    send(asking, "s", 1, 0);
    turns();
    EXPECT_EQ(take(asking), "1\t7\tJOE\n");
    char byte;
    EXPECT_EQ(recv(silent[0], &byte, 1, MSG_DONTWAIT), 0) << "the oldest silent one made room";

    // The rest are closed when their grace has passed.
    clockShiftMs = MONITOR_REQUEST_GRACE_MS + 1;
    SysCalls calls = realSysCalls();
    calls.clockGettime = shiftedClock;
    setSysCalls(calls);
    turns();
    EXPECT_EQ(monitorStats().connections, 0);
    for (size_t i = 1; i < silent.size(); ++i) EXPECT_EQ(recv(silent[i], &byte, 1, MSG_DONTWAIT), 0) << i;
}

TEST_F(MonitorSocketTest, APeerThatIsNotUsIsRefused) {
    ASSERT_TRUE(monitorStart(7, statusLine));
    SysCalls calls = realSysCalls();
    for (int fault = 0; fault < 2; ++fault) {
        calls.getsockopt = fault == 0 ? [](int, int, int, void*, socklen_t*) -> int {
            errno = EINVAL;
            return -1;
        }
        : [](int fd, int level, int name, void* value, socklen_t* length) -> int {
              int r = realSysCalls().getsockopt(fd, level, name, value, length);
              if (r == 0 && name == SO_PEERCRED) static_cast<struct ucred*>(value)->uid += 1;
              return r;
          };
        setSysCalls(calls);
        int fd = connectTo();
        ASSERT_GE(fd, 0);
        const unsigned char request[] = {'U', 0, 0x3C};
        send(fd, request, sizeof request, MSG_NOSIGNAL);
        turns();
        EXPECT_EQ(take(fd), "") << fault;
        EXPECT_FALSE(keyWaiting());
        EXPECT_EQ(monitorStats().connections, 0);
        EXPECT_EQ(monitorStats().refused, static_cast<uint64_t>(fault + 1));
    }
}

// The peer a faked SO_PEERCRED / SO_PEERGROUPS reports.
struct FakePeer {
    const char* name;
    uid_t uid;  // kOtherUser: not us
    gid_t gid;
    bool groupAmongSupplementary;
    bool served;
};
constexpr uid_t kOtherUser = 60001;
gid_t fakeGroup = 0;
FakePeer fakePeer;

int fakeCredentials(int fd, int level, int name, void* value, socklen_t* length) {
    if (level == SOL_SOCKET && name == SO_PEERCRED) {
        int r = realSysCalls().getsockopt(fd, level, name, value, length);
        auto* peer = static_cast<struct ucred*>(value);
        peer->uid = fakePeer.uid;
        peer->gid = fakePeer.gid;
        return r;
    }
    if (level == SOL_SOCKET && name == SO_PEERGROUPS) {
        gid_t groups[2] = {60009, fakePeer.groupAmongSupplementary ? fakeGroup : 60010};
        memcpy(value, groups, sizeof groups);
        *length = sizeof groups;
        return 0;
    }
    return realSysCalls().getsockopt(fd, level, name, value, length);
}

// With a socket group the directory and the socket are the group's (0770, 0660), and a peer is
// served when it is of this user, root, or of the group; anyone else is refused as before.
TEST_F(MonitorSocketTest, ASocketGroupServesItsMembers) {
    fakeGroup = getgid();  // a group this process may give its files to, root or not
    setenv("GBNET_SOCKET_GROUP", std::to_string(fakeGroup).c_str(), 1);
    const bool started = monitorStart(7, statusLine);
    unsetenv("GBNET_SOCKET_GROUP");
    ASSERT_TRUE(started);
    struct stat st = {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    EXPECT_EQ(st.st_gid, fakeGroup);
    ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, fakeGroup);

    const FakePeer peers[] = {
        {"group as its own", kOtherUser, fakeGroup, false, true},
        {"group among its supplementary ones", kOtherUser, 60011, true, true},
        {"root", 0, 0, false, true},
        {"outside the group", kOtherUser, 60011, false, false},
    };
    uint64_t refused = 0;
    for (const FakePeer& peer : peers) {
        SCOPED_TRACE(peer.name);
        fakePeer = peer;
        SysCalls calls = realSysCalls();
        calls.getsockopt = fakeCredentials;
        setSysCalls(calls);
        int fd = connectTo();
        ASSERT_GE(fd, 0);
        send(fd, "s", 1, 0);
        turns();
        resetSysCalls();
        EXPECT_EQ(take(fd), peer.served ? "1\t7\tJOE\n" : "");
        if (!peer.served) ++refused;
        EXPECT_EQ(monitorStats().refused, refused);
    }
}

TEST_F(MonitorSocketTest, TheSocketsPlace) {
    // A socket left by a door that ended is taken over.
    ASSERT_TRUE(monitorStart(7, statusLine));
    ASSERT_EQ(mkdir((base + "/copy").c_str(), 0700), 0);
    ASSERT_EQ(link(socketPath().c_str(), (base + "/copy/node-7").c_str()), 0);
    monitorStop();
    ASSERT_EQ(link((base + "/copy/node-7").c_str(), socketPath().c_str()), 0);
    EXPECT_TRUE(monitorStart(7, statusLine));
    int fd = connectTo();
    EXPECT_GE(fd, 0);

    monitorStop();
    // One that answers is another door's: left alone.
    {
        // A listener of someone else on node 8's name.
        int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath(8).c_str());
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(other, 1), 0);
        opened.push_back(other);
        EXPECT_FALSE(monitorStart(8, statusLine));
        EXPECT_FALSE(monitorListening());
    }

    // A name that is no socket, and a directory others may enter, are refused.
    ASSERT_EQ(close(open(socketPath(9).c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_FALSE(monitorStart(9, statusLine));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_FALSE(monitorStart(7, statusLine));
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_TRUE(monitorStart(7, statusLine));
}

}  // namespace
