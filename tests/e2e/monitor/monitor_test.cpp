// gbnet-monitor against real doors: attaching to a headless door, the sysop's keys and text,
// several monitors and one that stops reading, the list of doors, and who may connect.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <string>

#include "common/file_names.h"
#include "common/remote_list.h"
#include "common/shared_records.h"
#include "tests/e2e/monitor/monitor_fixture.h"
#include "tests/support/chat_fixture.h"

namespace monitore2e {
namespace {

using gbe2e::Millis;
using gbe2e::key::Enter;
namespace key = gbe2e::key;

constexpr char kDetach[] = "\x1d";  // Ctrl-]

class MonitorTest : public chat::ChatTest {
  protected:
    // A door's row on the monitor is drawn in the door's status colours: black on light grey.
    static bool statusColours(gbe2e::Screen& s, int row) {
        auto c = s.cell(row, 2);
        return c.fg == 0 && c.bg == 7;
    }
};

TEST_F(MonitorTest, AttachesToAHeadlessDoorAndActsAsItsSysop) {
    startWeaver();
    start(1, "JOHN SMITH", 1);
    start(2, "MARY JONES", 1);
    ASSERT_TRUE(sync(2, 1));

    Monitor mon(dir, {"1"});
    // The whole local screen: the welcome in the chat window, both status lines below, in colour.
    ASSERT_TRUE(mon.term().waitForScreen("Gabblenet! Version 5.03.04"));
    ASSERT_TRUE(mon.term().waitForScreen("Name: JOHN SMITH/JOHN SMITH Conf: PUBLIC"));
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    gbe2e::Screen& s = mon.screen();
    EXPECT_NE(s.row(-2).find("Name: JOHN SMITH"), std::string::npos) << s.dump();
    EXPECT_NE(s.row(-1).find("Minutes remaining:"), std::string::npos) << s.dump();
    EXPECT_TRUE(statusColours(s, 23)) << s.dump();
    EXPECT_TRUE(statusColours(s, 24)) << s.dump();
    auto welcome = s.find("You have");
    ASSERT_TRUE(welcome) << s.dump();
    EXPECT_EQ(s.cell(welcome->row, welcome->col).fg, 9);  // "@9": light blue

    // The sysop's keys act as the local keyboard's.
    mon.term().type(key::F2);
    ASSERT_TRUE(mon.term().waitForScreen("--- User Information."));
    ASSERT_TRUE(mon.term().waitForScreen("Conf: PUBLIC (#"));
    mon.term().type(key::AltT);
    ASSERT_TRUE(mon.term().waitForScreen("--- Current User Time Info."));
    ASSERT_TRUE(mon.term().waitForScreen("Minutes Left :"));
    mon.term().type(key::AltJ);  // as at the door: no shell unless the sysop allowed one
    ASSERT_TRUE(mon.term().waitForScreen("*** shell disabled (set GBNET_SHELL=1 to allow it)"));

    // Text typed as the sysop reaches the callers as the sysop's.
    mon.term().type("hello from the console" + Enter);
    EXPECT_TRUE(term(1).waitForText("**> hello from the console"));
    EXPECT_TRUE(term(2).waitForText("**> hello from the console"));
    ASSERT_TRUE(mon.term().waitForScreen("**> hello from the console"));

    // Ctrl-] detaches; the door and its caller go on.
    mon.term().type(kDetach);
    EXPECT_EQ(mon.process().waitForExit(), 0);
    term(1).typeLine("still here");
    EXPECT_TRUE(term(2).waitForText("JS> still here"));
    EXPECT_TRUE(leave(1));
    EXPECT_TRUE(leave(2));
}

// Accented letters typed at the monitor are the sysop's text like any other, never an event code:
// no notice reaches the callers, and nothing typed vanishes.
TEST_F(MonitorTest, AccentedLettersAreTheSysopsText) {
    startWeaver();
    start(1, "JOHN SMITH", 1);
    start(2, "MARY JONES", 1);
    ASSERT_TRUE(sync(2, 1));
    Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    // Typed as UTF-8; the callers' screens and the door's show CP437.
    mon.term().type("ok \u00e9 \u00fc \u00e2 \u00e7 end" + Enter);
    EXPECT_TRUE(term(2).waitForText("**> ok \x82 \x81 \x83 \x87 end"));
    EXPECT_TRUE(term(1).waitForText("**> ok \x82 \x81 \x83 \x87 end"));
    ASSERT_TRUE(mon.term().waitForScreen("**> ok \x82 \x81 \x83 \x87 end"));
    // A character with no code to travel under (a box corner, CP437 0xC9: a posted line's code)
    // is not sent, and is no event either.
    mon.term().type("box \u2554 end" + Enter);
    EXPECT_TRUE(term(2).waitForText("**> box  end"));
    term(2).typeLine("after the accents");
    ASSERT_TRUE(term(1).waitForText("MJ> after the accents"));
    for (const char* notice : {"ran out of time", "dropped carrier", "SysOp has"}) {
        EXPECT_FALSE(term(1).screen().contains(notice)) << notice << "\n" << term(1).screen().dump();
        EXPECT_FALSE(term(2).screen().contains(notice)) << notice << "\n" << term(2).screen().dump();
    }
    mon.term().type(kDetach);
    EXPECT_EQ(mon.process().waitForExit(), 0);
    EXPECT_TRUE(leave(1));
    EXPECT_TRUE(leave(2));
}

// Two monitors on one door, and a monitor that stops reading (stopped with SIGSTOP) while the
// callers chat: the chat goes on as before, the other monitor follows it, and the stopped one
// shows the door's screen as it is once it reads again.
TEST_F(MonitorTest, AMonitorThatStopsReadingHoldsNothingUp) {
    startWeaver();
    start(1, "JOHN SMITH", 1);
    start(2, "MARY JONES", 1);
    ASSERT_TRUE(sync(2, 1));
    Monitor watching(dir, {"1"});
    Monitor stalled(dir, {"1"});
    ASSERT_TRUE(watching.term().waitForScreen("[press F1 for help]"));
    ASSERT_TRUE(stalled.term().waitForScreen("[press F1 for help]"));
    stalled.process().signal(SIGSTOP);

    // Long lines, each unlike the one before, so that every update of the stopped monitor is large
    // (the whole chat window changes as it scrolls) and its buffers fill.
    auto text = [](int i) {
        std::string line = "line " + std::to_string(i) + " ";
        for (int k = 0; k < 56; ++k) line += char('a' + (i * 7 + k) % 26);
        return line;
    };
    for (int i = 10; i < 70; ++i) {
        const std::string line = text(i);
        term(2).typeLine(line);
        ASSERT_TRUE(term(1).waitForText("MJ> " + line)) << "line " << i;
        gbe2e::waitUntil([] { return false; }, Millis(100));  // a chat's pace, not a measurement
    }
    const std::string last = text(69);
    ASSERT_TRUE(watching.term().waitForScreen("MJ> " + last));
    EXPECT_FALSE(stalled.screen().contains(last));

    stalled.process().signal(SIGCONT);
    ASSERT_TRUE(stalled.term().waitForScreen("MJ> " + last));
    // The same screen as the monitor that kept reading, colours of the status lines included.
    EXPECT_TRUE(gbe2e::waitUntil([&] { return stalled.screen().text() == watching.screen().text(); }))
        << stalled.screen().dump() << "\n"
        << watching.screen().dump();
    EXPECT_TRUE(statusColours(stalled.screen(), 24));
    auto at = stalled.screen().find("line 68");
    ASSERT_TRUE(at);
    EXPECT_EQ(stalled.screen().cell(at->row, at->col).attr(),
              watching.screen().cell(at->row, at->col).attr());

    // Both monitors' keys reach the door.
    stalled.term().type(key::F1);
    ASSERT_TRUE(watching.term().waitForScreen("--- SysOp Help."));
    EXPECT_TRUE(leave(1));
    EXPECT_EQ(watching.process().waitForExit(), 0);
    EXPECT_EQ(stalled.process().waitForExit(), 0);
    EXPECT_TRUE(leave(2));
}

// A door with a local terminal (a local caller at it) can be watched and driven as well: the
// monitor's text is the local user's typing, its keys the local keyboard's.
TEST_F(MonitorTest, ADoorWithALocalTerminal) {
    gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), chat::aliasRecord(0, "JOHN SMITH", 1));
    gbe2e::Door door(dir);
    door.startLocal({"&JOHN_SMITH", "N4"});
    ASSERT_TRUE(door.caller().waitForScreen("You have"));
    Monitor mon(dir, {"4"});
    ASSERT_TRUE(mon.term().waitForScreen("You have"));
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));
    mon.term().type("typed on the monitor" + Enter);
    EXPECT_TRUE(door.caller().waitForScreen("typed on the monitor"));
    mon.term().type(key::F2);
    EXPECT_TRUE(door.caller().waitForScreen("--- User Information."));
    EXPECT_TRUE(mon.term().waitForScreen("--- User Information."));
    door.caller().type("and at the door" + Enter);
    EXPECT_TRUE(mon.term().waitForScreen("and at the door"));
    // ALT-X from the monitor ends the session; the monitor says the door has ended.
    mon.term().type(key::AltX);
    EXPECT_EQ(door.waitForExit(), 15);
    EXPECT_EQ(mon.process().waitForExit(), 0);
}

// The list: three doors, one leaves, one goes to another room; then Enter with a node number
// attaches, Ctrl-] comes back to the list and q quits.
TEST_F(MonitorTest, TheListFollowsTheDoors) {
    startWeaver();
    start(1, "JOHN SMITH", 1);
    start(2, "MARY JONES", 3);
    start(3, "ANN LEE", 2);
    Monitor list(dir, {});
    ASSERT_TRUE(list.term().waitForScreen("Node Chat name"));
    ASSERT_TRUE(list.term().waitForScreen("1 JOHN SMITH       JOHN SMITH       PUBLIC       1 Char"));
    ASSERT_TRUE(list.term().waitForScreen("2 MARY JONES"));
    ASSERT_TRUE(list.term().waitForScreen("3 ANN LEE          ANN LEE          PUBLIC       2 Char"));
    auto row = list.screen().find("3 ANN LEE");
    ASSERT_TRUE(row);
    // Minutes left (60, or 59 once a second has passed), idle time, the caller's character set.
    const std::string line = list.screen().row(row->row);
    EXPECT_TRUE(line.find("Char 60 ") != std::string::npos || line.find("Char 59 ") != std::string::npos)
        << line;
    EXPECT_TRUE(std::regex_search(line, std::regex(" [0-9]+:[0-5][0-9] "))) << line;
    EXPECT_NE(line.find("CP437"), std::string::npos) << line;

    EXPECT_TRUE(leave(2));
    EXPECT_TRUE(gbe2e::waitUntil([&] { return !list.screen().contains("MARY JONES"); }))
        << list.screen().dump();
    term(3).typeLine("/JOIN GAMES");
    ASSERT_TRUE(list.term().waitForScreen("3 ANN LEE          ANN LEE          GAMES        2"));
    EXPECT_TRUE(list.term().waitForScreen("1 JOHN SMITH       JOHN SMITH       PUBLIC"));

    // Printed once for scripts.
    Monitor once(dir, {"--once"});
    EXPECT_EQ(once.process().waitForExit(), 0);
    EXPECT_TRUE(once.term().waitForScreen("3 ANN LEE"));
    EXPECT_FALSE(once.screen().contains("MARY JONES"));

    list.term().type("3" + Enter);
    // (The status lines name the room as it was when they were last drawn.)
    ASSERT_TRUE(list.term().waitForScreen("Name: ANN LEE/ANN LEE Conf:"));
    ASSERT_TRUE(list.term().waitForScreen("[press F1 for help]"));
    list.term().type(kDetach);
    ASSERT_TRUE(list.term().waitForScreen("detached from node 3"));
    ASSERT_TRUE(list.term().waitForScreen("3 ANN LEE"));
    list.term().type("q");
    EXPECT_EQ(list.process().waitForExit(), 0);
    EXPECT_TRUE(leave(1));
    EXPECT_TRUE(leave(3));
}

// The link's node in the list: its state as the remote list it writes says, and whether it still
// holds its node's mark (here held by the test, as the link holds it).
TEST_F(MonitorTest, TheListShowsTheLinksNode) {
    startWeaver();
    start(1, "JOHN SMITH", 1);
    RemoteList list;
    list.up = true;
    list.node = 20;
    list.entries = {{"PUBLIC", "ZED", "OTHERBBS"}, {"GAMES", "AMY", "THIRD"}, {"PUBLIC", "BO", "OTHERBBS"}};
    gbe2e::writeFile(dir.file(REMOTE_LIST_FILE), formatRemoteList(list));
    int table = open(dir.file(NODE_TABLE_FILE).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(table, 0);
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = static_cast<off_t>(NODE_LIVENESS_BASE + 20);
    mark.l_len = 1;
    ASSERT_EQ(fcntl(table, F_OFD_SETLK, &mark), 0);
    {
        Monitor once(dir, {"--once"});
        EXPECT_EQ(once.process().waitForExit(), 0);
        EXPECT_TRUE(once.term().waitForScreen("1 JOHN SMITH"));
        EXPECT_TRUE(once.term().waitForScreen("  20 gbnet-link       up, boards: OTHERBBS, THIRD"));
    }
    list.up = false;
    list.entries.clear();
    gbe2e::writeFile(dir.file(REMOTE_LIST_FILE), formatRemoteList(list));
    {
        Monitor once(dir, {"--once"});
        EXPECT_EQ(once.process().waitForExit(), 0);
        EXPECT_TRUE(
            once.term().waitForScreen("  20 gbnet-link       down (the other boards are out of reach)"));
    }
    close(table);
    {
        Monitor once(dir, {"--once"});
        EXPECT_EQ(once.process().waitForExit(), 0);
        EXPECT_TRUE(
            once.term().waitForScreen("  20 gbnet-link       not running (its list was left behind)"));
    }
    EXPECT_TRUE(leave(1));
}

// With no door, --once says where it looked, on standard error, and fails.
TEST_F(MonitorTest, NoDoorSaysWhereItLooked) {
    gbe2e::ProcessSpec job;
    job.program = GBNET_BIN_DIR "/gbnet-monitor";
    job.args = {"--once"};
    job.env = {{"NODEWEAVER_DIR", dir.socketDir()}, {"G_NODE", dir.path() + "/"}};
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    job.fds = {{2, err[1]}};
    gbe2e::Process once(job);
    close(err[1]);
    EXPECT_EQ(once.waitForExit(), 1);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    EXPECT_NE(text.find("gbnet-monitor: cannot read the socket directory " + dir.socketDir() +
                        ": No such file or directory"),
              std::string::npos)
        << text;
}

// Connects to node 1's monitor socket as another user (effective uid nobody; the file system
// uid stays ours, so only the door's own check can refuse it), asks to attach and sends F2.
// 0 when the door closed the connection without a byte.
int connectAsAnotherUser(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        if (seteuid(65534) != 0) _exit(10);
        setfsuid(0);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
        const char request[] = {'U', 0, 0x3C};
        (void)!send(fd, request, sizeof request, MSG_NOSIGNAL);
        char buf[64];
        // The end of the connection (or its reset, as the door closed it with the request unread).
        _exit(recv(fd, buf, sizeof buf, 0) > 0 ? 12 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Only the door's own user is served, and nothing a caller sends reaches the sysop's terminal as
// a control sequence or the door as a sysop key.
TEST_F(MonitorTest, OnlyTheSysopsOwnUserAndNoCallerBytes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    startWeaver();
    start(1, "JOHN SMITH", 1);
    Monitor mon(dir, {"1"});
    ASSERT_TRUE(mon.term().waitForScreen("[press F1 for help]"));

    EXPECT_EQ(connectAsAnotherUser(dir.socket("node-1")), 0);
    struct stat st = {};
    ASSERT_EQ(stat(dir.socketDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A device status query, the bytes of F2 and ALT-X, a title change: all of it as a caller's.
    term(1).type("\x1b[6n\x1bOQ\x1bx\x1b]0;owned\x07 plain words" + Enter);
    term(1).typeLine("after the bytes");
    ASSERT_TRUE(mon.term().waitForScreen("after the bytes"));
    EXPECT_EQ(mon.term().raw().find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(mon.term().raw().find("\x1b]0;"), std::string::npos);
    EXPECT_FALSE(mon.screen().contains("--- User Information."));
    EXPECT_TRUE(callers.at(1).door->running());
    EXPECT_EQ(mon.screen().find("owned")->row, mon.screen().find("plain words")->row);
    mon.term().type(kDetach);
    EXPECT_EQ(mon.process().waitForExit(), 0);
    EXPECT_TRUE(leave(1));
}

// A socket directory others may enter is not used: the door says so on its local screen and
// runs on without a monitor socket.
TEST_F(MonitorTest, NoSocketInADirectoryOthersMayEnter) {
    ASSERT_EQ(mkdir(dir.socketDir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.socketDir().c_str(), 0755), 0);
    start(1, "JOHN SMITH", 1);
    EXPECT_TRUE(gbe2e::waitUntil([&] {
        return gbe2e::readFile(dir.file("GBNT!LCL.1")).find("--- No monitor socket for this node") !=
               std::string::npos;
    })) << gbe2e::readFile(dir.file("GBNT!LCL.1"));
    struct stat st = {};
    EXPECT_NE(lstat(dir.socket("node-1").c_str(), &st), 0);
    Monitor mon(dir, {"1"});
    EXPECT_EQ(mon.process().waitForExit(), 1);
    term(1).typeLine("chatting on");
    EXPECT_TRUE(term(1).waitForText("chatting on"));
    EXPECT_TRUE(leave(1));
}

}  // namespace
}  // namespace monitore2e
