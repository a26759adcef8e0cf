// The door under a BBS of today: started with only the node number or a drop file's path on a
// pseudo-terminal, or with a telnet caller's socket inherited (DOOR32.SYS), without USERON.BBS;
// UTF-8 and CP437 callers; start-up failures seen by the caller and in the BBS's log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace bbse2e {
namespace {

using gbe2e::BbsDropFiles;
using gbe2e::Door;
using gbe2e::Terminal;

using gbe2e::aliasRecord;

// How a test starts the door. start() turns each value into a command line: the bare node number,
// the relative path of that node's door32.sys, or the node number together with a telnet client's
// socket.
enum class Launch { NodeNumber, DropFilePath, Telnet };

// Shared ground of the tests: one temporary directory, one running nodeweaver and up to three
// doors. A test makes a caller with caller(), launches the door with start() and waits with
// ready() before it types; text sent before another door is in the room could be missed there.
class BbsTest : public ::testing::Test {
  protected:
    // Declared first so that it is destroyed last: members go in reverse order, so the doors end
    // before the service, and both before the directory they were built from.
    gbe2e::TempDir dir;
    std::unique_ptr<gbe2e::Nodeweaver> weaver;
    // Indexed by node number, so slot 0 stays empty and nodes 1 to 3 are valid. A test that needs
    // node 4 must enlarge the array first.
    std::unique_ptr<Door> doors[4];
    // Number of the next record in GBNT!ALS.GBD. GoogleTest builds a new fixture for each test, so
    // it starts at 0 again together with an empty directory.
    int aliases = 0;

    void SetUp() override {
        // A skip here returns from SetUp, and GoogleTest then leaves out the test body, so no test
        // runs with weaver unset.
        if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
        weaver = std::make_unique<gbe2e::Nodeweaver>(dir);
        ASSERT_TRUE(weaver->start());
    }

    std::string nodeDir(int node) const { return dir.file("tmp/" + std::to_string(node)); }

    // A caller the door knows (so it skips the interview), with the drop files a BBS wrote.
    BbsDropFiles caller(int node, const std::string& realName, const std::string& handle) {
        // Only the alias record reaches the disk here. The returned struct is written out later by
        // start() or by the test itself, so a test can still change fields such as commType in
        // between.
        BbsDropFiles d;
        d.node = node;
        d.realName = realName;
        d.handle = handle;
        std::string upper = realName;
        // The cast matters for names with bytes above 127: toupper on a negative char is
        // undefined.
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        // Appends one record per call: the first caller gets number 0, the second 1. Calling this
        // twice with one name adds a second record for it. The name is stored in capitals, "Ann
        // Lee" as "ANN LEE", which is also how ready() expects the door to greet her.
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(aliases++, upper));
        return d;
    }

    Door& start(const BbsDropFiles& files, Launch how, const std::function<void(Door&)>& configure = {}) {
        // Works on a copy because a telnet start replaces two of the fields. Comm type 2 with the
        // number of the inherited descriptor tells the door where its caller is; the other ways of
        // starting keep what the test put into files.
        BbsDropFiles d = files;
        if (how == Launch::Telnet) {
            d.commType = 2;
            d.handleNumber = gbe2e::kTelnetSocketFd;
        }
        // The drop files must be complete before the launch, since the door reads them as it
        // starts.
        gbe2e::writeBbsDropFiles(nodeDir(d.node), d);
        auto& door = doors[d.node];
        // Replaces whatever door the slot held, so references taken from an earlier start() of the
        // same node are no longer valid.
        door = std::make_unique<Door>(dir);
        // The default comes before configure, so that a test can put "auto" or "utf8" in its
        // place; both come before the launch, after which the environment can no longer be
        // changed.
        door->setEnv("GBNET_CHARSET", "cp437");
        if (configure) configure(*door);
        const std::string node = std::to_string(d.node);
        switch (how) {
        case Launch::NodeNumber:
            door->startBbs({node});
            break;
        case Launch::DropFilePath:
            door->startBbs({"tmp/" + node + "/door32.sys"});
            break;
        case Launch::Telnet:
            door->startTelnet({node});
            break;
        }
        return *door;
    }

    ::testing::AssertionResult ready(int node, const std::string& name) {
        // Waits for three signs in the order they appear: the greeting, the end of the welcome,
        // and the node's record in GBNT!USR.GBD. The record is polled separately because the
        // screen does not tell when it is written. The result is returned, not asserted, so that
        // the calling test stops with its own message.
        Terminal& t = doors[node]->caller();
        auto result = t.waitForText("Welcome back " + name);
        if (result) result = t.waitForText(" minutes.\n");
        if (!result) return result;
        if (!gbe2e::waitUntil([&] { return gbe2e::activeNode(dir.file("GBNT!USR.GBD"), node).has_value(); }))
            return ::testing::AssertionFailure() << "node record of " << node << " not written";
        return ::testing::AssertionSuccess();
    }

    Terminal& term(int node) { return doors[node]->caller(); }
    std::string localScreen(int node) const {
        return gbe2e::readFile(dir.file("GBNT!LCL." + std::to_string(node)));
    }

    // The caller types the sysop's keys: none of them may act (no information screen, no shell
    // question, no leaving); the headless door shows them as nothing at all.
    void expectNoSysopKeys(int node) {
        term(node).type(gbe2e::key::F2 + gbe2e::key::AltJ + gbe2e::key::F10);
        // The whisper to the caller's own node is a marker. Keys are handled in the order typed,
        // so once its text shows, the three keys before it have been dealt with and the local
        // screen can be judged.
        term(node).typeLine("/WHISPER " + std::to_string(node) + " keys-done");
        // A failed ASSERT leaves this helper only; the test that called it carries on.
        ASSERT_TRUE(term(node).waitForText("keys-done"));
        const std::string local = localScreen(node);
        EXPECT_EQ(local.find("Name:"), std::string::npos) << local;
        EXPECT_EQ(local.find("shell"), std::string::npos) << local;
        EXPECT_EQ(local.find("Debug"), std::string::npos) << local;
        // Without this check an empty screen copy would satisfy the three searches above and prove
        // nothing.
        EXPECT_FALSE(local.empty()) << "the door runs headless: its local screen is mirrored";
    }
};

TEST_F(BbsTest, TwoCallersStartedWithTheNodeNumberChatWithNamesFromTheDropFiles) {
    // Ann must be fully in before Bob starts: his welcome lists the users online, and the check
    // for " 1 ANN LEE" below depends on it.
    start(caller(1, "Ann Lee", "annie"), Launch::NodeNumber);
    ASSERT_TRUE(ready(1, "ANN LEE"));
    start(caller(2, "Bob Ray", "bobby"), Launch::NodeNumber);
    ASSERT_TRUE(ready(2, "BOB RAY"));
    EXPECT_FALSE(gbe2e::fileExists(dir.file("USERON.BBS")));
    // Line 4 of DOOR32.SYS names the BBS software, and the welcome says so.
    EXPECT_NE(term(2).printed().find("\nRunning under Envy Test BBS.\n"), std::string::npos)
        << term(2).describe();
    EXPECT_EQ(term(2).printed().find("Remote Access"), std::string::npos);
    // The users online are the door's own callers.
    EXPECT_NE(term(2).printed().find(" 1 ANN LEE"), std::string::npos) << term(2).describe();

    ASSERT_TRUE(term(1).waitForText("BOB RAY"));
    term(2).typeLine("hello ann");
    ASSERT_TRUE(term(1).waitForText("hello ann"));
    // DEL, the Backspace of today's terminals: "helo", two DELs, "lo" is "helo".
    term(1).typeLine("helo\x7f\x7flo");
    ASSERT_TRUE(term(2).waitForText("helo\n"));
    // A door that ignored the DELs would have left "helolo" here.
    EXPECT_FALSE(term(2).screen().contains("helolo")) << term(2).describe();

    expectNoSysopKeys(1);
    term(1).hangUp();  // the BBS's pty closes
    // Carrier loss and /BYE both end the door with 15, so the exit code cannot tell them apart.
    // This notice on the other caller's screen does.
    ASSERT_TRUE(term(2).waitForText("ANN LEE dropped carrier."));
    EXPECT_EQ(doors[1]->waitForExit(), 15);
    term(2).typeLine("/BYE");
    EXPECT_EQ(doors[2]->waitForExit(), 15);
}

TEST_F(BbsTest, TheDropFilePathAsTheArgumentInAnyCase) {
    BbsDropFiles ann = caller(1, "Ann Lee", "annie");
    // Written by hand instead of through start(), because the rename has to fall between writing
    // the files and launching the door. The cp437 setting that start() makes is therefore not
    // applied to this door.
    gbe2e::writeBbsDropFiles(nodeDir(1), ann);
    std::filesystem::rename(nodeDir(1) + "/door.sys", nodeDir(1) + "/DOOR.SYS");
    doors[1] = std::make_unique<Door>(dir);
    doors[1]->startBbs({"tmp/1/DOOR.SYS"});
    ASSERT_TRUE(ready(1, "ANN LEE"));
    start(caller(2, "Bob Ray", "bobby"), Launch::DropFilePath);
    ASSERT_TRUE(ready(2, "BOB RAY"));
    term(1).typeLine("from door.sys");
    ASSERT_TRUE(term(2).waitForText("from door.sys"));
    term(2).typeLine("from door32.sys");
    ASSERT_TRUE(term(1).waitForText("from door32.sys"));
    expectNoSysopKeys(2);
    // /PAGE reaches the door's own callers only.
    term(1).typeLine("/PAGE 7 are you there");
    ASSERT_TRUE(term(1).waitForText("Node 7 has no caller in Gabblenet!, it cannot be paged."));
    term(1).typeLine("/PAGE 2 over here");
    ASSERT_TRUE(term(1).waitForText("Sent."));
    ASSERT_TRUE(term(2).waitForText("over here", gbe2e::Millis(20000)));
    for (int n : {1, 2}) {
        term(n).typeLine("/BYE");
        EXPECT_EQ(doors[n]->waitForExit(), 15);
    }
}

TEST_F(BbsTest, ATelnetCallerOnTheInheritedSocket) {
    // The welcome shows a 0xFF byte: it must reach the telnet caller as it is.
    gbe2e::writeFile(dir.file("GBNT!HI.ANS"), "Art<\xff>\r\n");
    start(caller(1, "Ann Lee", "annie"), Launch::Telnet);
    ASSERT_TRUE(ready(1, "ANN LEE"));
    start(caller(2, "Bob Ray", "bobby"), Launch::NodeNumber);
    ASSERT_TRUE(ready(2, "BOB RAY"));
    // In telnet 0xFF opens a command, so a literal one has to be sent doubled and the client folds
    // the pair back into one. Sent singly, it would take the following ">" with it as part of a
    // command.
    EXPECT_NE(term(1).raw().find("Art<\xff>"), std::string::npos) << term(1).describe();
    ASSERT_TRUE(term(1).waitForText("BOB RAY has entered the room."));

    // Keys arrive one at a time, unechoed by the client (the door echoes each once).
    term(1).type("x");
    // Waiting here makes "x" travel as a key of its own, before the rest of the line is typed.
    // That is why Bob's next wait looks for "yz !" while Ann's own line reads "xyz !".
    ASSERT_TRUE(term(2).waitForText("x"));
    term(1).type("yz\xff!");  // the client sends 0xFF as IAC IAC; it is one byte (a blank)
    term(1).type(gbe2e::key::Enter);
    ASSERT_TRUE(term(2).waitForText("yz !\n"));
    ASSERT_TRUE(term(1).waitForText("xyz !"));
    EXPECT_EQ(term(1).printed().find("xxyz"), std::string::npos) << "the client does not echo";
    // Bob's welcome shows the same art with its 0xFF byte, so the search begins at the text after
    // it. Were "You have" missing, find would give npos and substr would throw, which fails the
    // test.
    const std::string sinceWelcome = term(2).raw().substr(term(2).raw().find("You have"));
    EXPECT_EQ(sinceWelcome.find('\xff'), std::string::npos) << "no telnet command reaches another caller";

    expectNoSysopKeys(1);
    doors[1]->telnetClient().kill();  // the client goes: the socket closes
    ASSERT_TRUE(term(2).waitForText("ANN LEE dropped carrier."));
    EXPECT_EQ(doors[1]->waitForExit(), 15);
    term(2).typeLine("/BYE");
    EXPECT_EQ(doors[2]->waitForExit(), 15);
}

TEST_F(BbsTest, Utf8CallersDetectedAndForcedAndACp437CallerThatNeverAnswers) {
    std::filesystem::copy_file(std::string(GBNET_SOURCE_DIR) + "/samples/GBNT!HI.ANS",
                               dir.file("GBNT!HI.ANS"));
    // Sets the terminal's real character set and the door's setting separately: with "auto" the
    // door has to find out that the terminal is UTF-8, with "utf8" it is told.
    auto utf8 = [](const char* setting) {
        return [setting](Door& d) {
            d.config.callerCharset = gbe2e::Charset::Utf8;
            d.setEnv("GBNET_CHARSET", setting);
        };
    };
    start(caller(1, "Ann Lee", "annie"), Launch::NodeNumber, utf8("auto"));
    start(caller(2, "Bob Ray", "bobby"), Launch::NodeNumber, utf8("utf8"));
    // This terminal stays silent when asked, so "auto" has to end in CP437.
    start(caller(3, "Cy Old", "cy"), Launch::NodeNumber, [](Door& d) {
        d.config.callerAnswers = false;
        d.setEnv("GBNET_CHARSET", "auto");
    });
    for (auto [node, name] : {std::pair{1, "ANN LEE"}, {2, "BOB RAY"}, {3, "CY OLD"}}) {
        ASSERT_TRUE(ready(node, name));
        // The art's first row: " ╔══…" in bright blue.
        const gbe2e::Screen& screen = term(node).screen();
        // The row may still be visible or may have scrolled away, so both places are searched. The
        // screen model holds CP437 bytes for either kind of terminal, which lets one pattern serve
        // all three callers; the raw checks below tell the encodings apart.
        bool found = false;
        for (const std::string& row : screen.scrollback())
            found = found || row.rfind(" \xc9\xcd\xcd", 0) == 0;
        for (int r = 0; r < screen.rows(); ++r) found = found || screen.row(r).rfind(" \xc9\xcd\xcd", 0) == 0;
        EXPECT_TRUE(found) << node << "\n" << term(node).describe();
    }
    for (int node : {1, 2}) {
        // On the wire the corner and the double bar are three bytes each in UTF-8, where CP437 has
        // the single bytes C9 and CD. The second check rules out a mixture of both.
        EXPECT_NE(term(node).raw().find("\x1b[0;1;34m \xe2\x95\x94\xe2\x95\x90"), std::string::npos) << node;
        EXPECT_EQ(term(node).raw().find("\xc9\xcd"), std::string::npos) << node;
    }
    EXPECT_NE(term(3).raw().find("\x1b[6n"), std::string::npos) << "the probe was sent";
    EXPECT_NE(term(3).raw().find("\x1b[0;1;34m \xc9\xcd"), std::string::npos) << "CP437 after the time-out";

    // Cy started last, so once both others see him enter, the line typed next reaches everyone.
    for (int node : {1, 2}) ASSERT_TRUE(term(node).waitForText("CY OLD has entered the room.")) << node;
    term(1).typeLine("caf\xc3\xa9 \xc2\xbd");  // "café ½" from a UTF-8 terminal
    // Text is compared in CP437 for both callers: é arrives as C3 A9 and becomes 82, ½ arrives as
    // C2 BD and becomes AB. The raw checks then show that Bob was sent UTF-8 and Cy CP437.
    for (int node : {2, 3}) ASSERT_TRUE(term(node).waitForText("caf\x82 \xab\n")) << node;
    EXPECT_NE(term(2).raw().find("caf\xc3\xa9 \xc2\xbd"), std::string::npos);
    EXPECT_NE(term(3).raw().find("caf\x82 \xab"), std::string::npos);
    // In line mode the posted line carries them too.
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("Line Chat Activated."));
    term(1).typeLine("na\xc3\xafve");  // "naïve"
    for (int node : {2, 3}) ASSERT_TRUE(term(node).waitForText("na\x8bve\n")) << node;
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("Line Chat Disabled."));
    // A caller switches by command.
    term(3).typeLine("/UTF8");
    ASSERT_TRUE(term(3).waitForText("UTF-8 Characters."));
    term(2).typeLine("\xc3\xbc!");
    // Checked on the raw bytes because the command changes what the door sends, while the test
    // terminal keeps the character set it was created with.
    ASSERT_TRUE(term(3).waitForRaw("\xc3\xbc!"));
    term(3).typeLine("/BYE");
    EXPECT_EQ(doors[3]->waitForExit(), 15);
    for (int n : {1, 2}) {
        term(n).typeLine("/BYE");
        EXPECT_EQ(doors[n]->waitForExit(), 15);
    }
}

TEST_F(BbsTest, DisplayFilesPageByTheCallersHeight) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "welcome line " + std::to_string(i) + "\n";
    gbe2e::writeDisplayFile(dir.path(), "GBNT!HI", "ANS", text);
    start(caller(1, "Ann Lee", "annie"), Launch::NodeNumber, [](Door& d) {
        d.config.rows = 40;  // the caller's terminal; the door's own screen stays 25 rows
        d.setEnv("GBNET_CHARSET", "auto");
    });
    ASSERT_TRUE(term(1).waitForText("welcome line 37\nContinue (Y/n)?"));
    EXPECT_EQ(term(1).printed().find("welcome line 22\nContinue"), std::string::npos);
    term(1).type("n");
    ASSERT_TRUE(term(1).waitForText(" minutes.\n"));
    term(1).typeLine("/BYE");
    EXPECT_EQ(doors[1]->waitForExit(), 15);
}

TEST_F(BbsTest, StartUpFailuresReachTheCallerAndTheBbsLog) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::string stderrText;
    };
    const Case cases[] = {
        {"missing node directory", [] {}, "node directory tmp/3/ not found"},
        {"unreadable drop file",
         [&] {
             std::filesystem::create_directories(nodeDir(3));
             gbe2e::writeFile(nodeDir(3) + "/door32.sys", "garbage\r\n");
         },
         "illegal tmp/3/door32.sys file"},
    };
    // Copied into a vector so that the permission case can be added only where it can work.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (::geteuid() != 0)  // root reads any file
        all.push_back({"drop file without read permission",
                       [&] {
                           gbe2e::writeBbsDropFiles(nodeDir(3), BbsDropFiles{.node = 3});
                           ::chmod((nodeDir(3) + "/door32.sys").c_str(), 0);
                       },
                       "unable to read tmp/3/door32.sys (permission denied)"});
    for (const Case& c : all) {
        // Each case starts without the node directory; the first one relies on exactly that. The
        // file made unreadable below can still be deleted, since deleting needs rights on the
        // directory and not on the file.
        std::filesystem::remove_all(nodeDir(3));
        c.prepare();
        doors[3] = std::make_unique<Door>(dir);
        doors[3]->startBbs({"3"});
        EXPECT_EQ(doors[3]->waitForExit(), 2) << c.label;
        EXPECT_TRUE(term(3).waitForText("the chat cannot start now")) << c.label;
        EXPECT_NE(doors[3]->stderrText().find(c.stderrText), std::string::npos) << c.label << "\n"
                                                                                << doors[3]->stderrText();
        // The log is not cleared between cases. The expected texts all differ, so an entry left by
        // an earlier case cannot satisfy a later one.
        EXPECT_NE(gbe2e::readFile(dir.file("GBNT!LOG.GBD")).find(c.stderrText), std::string::npos) << c.label;
    }
}

// ENiGMA½ (before its comm type 0) writes comm type 2 and handle -1 for a door on its pty: the
// caller is on the door's standard input and output.
TEST_F(BbsTest, Door32SocketHandleMinusOneOnAPseudoTerminal) {
    BbsDropFiles ann = caller(1, "Ann Lee", "annie");
    ann.commType = 2;
    ann.handleNumber = -1;
    // Launch::NodeNumber leaves the comm type and handle set above alone; Launch::Telnet would
    // overwrite them.
    start(ann, Launch::NodeNumber);
    ASSERT_TRUE(ready(1, "ANN LEE")) << doors[1]->stderrText();
    start(caller(2, "Bob Ray", "bobby"), Launch::NodeNumber);
    ASSERT_TRUE(ready(2, "BOB RAY"));
    term(1).typeLine("on the pty");
    ASSERT_TRUE(term(2).waitForText("on the pty"));
    term(1).hangUp();
    ASSERT_TRUE(term(2).waitForText("ANN LEE dropped carrier."));
    EXPECT_EQ(doors[1]->waitForExit(), 15);
    term(2).typeLine("/BYE");
    EXPECT_EQ(doors[2]->waitForExit(), 15);
}

// A CP437 caller's accented letters and signs are text: in the own echo and for a CP437 and a
// UTF-8 caller, in chat and in line mode; box drawing stays a blank.
TEST_F(BbsTest, ACp437CallersAccentsReachCp437AndUtf8Callers) {
    start(caller(1, "Ann Lee", "annie"), Launch::NodeNumber);
    ASSERT_TRUE(ready(1, "ANN LEE"));
    start(caller(2, "Bob Ray", "bobby"), Launch::NodeNumber);
    ASSERT_TRUE(ready(2, "BOB RAY"));
    start(caller(3, "Cy Dee", "cy"), Launch::NodeNumber, [](Door& door) {
        door.config.callerCharset = gbe2e::Charset::Utf8;
        door.setEnv("GBNET_CHARSET", "utf8");
    });
    ASSERT_TRUE(ready(3, "CY DEE"));
    ASSERT_TRUE(term(1).waitForText("CY DEE has entered the room."));
    const std::string typed = "caf\x82 \xab \x9c \x81";  // "café ½ £ ü" in CP437
    term(1).typeLine(typed + " \xcd !");
    for (int n : {1, 2, 3}) ASSERT_TRUE(term(n).waitForText(typed + "  !")) << n;
    // The same characters as UTF-8 on the wire, two bytes for each: the pound sign, 9C in CP437,
    // goes out as C2 A3.
    EXPECT_NE(term(3).raw().find("caf\xc3\xa9 \xc2\xbd \xc2\xa3 \xc3\xbc"), std::string::npos)
        << "UTF-8 on the UTF-8 caller's line";
    term(1).typeLine("/LINE");
    ASSERT_TRUE(term(1).waitForText("Line Chat Activated."));
    term(1).typeLine("line " + typed);
    for (int n : {2, 3}) ASSERT_TRUE(term(n).waitForText("line " + typed)) << n;
    for (int n : {1, 2, 3}) {
        term(n).typeLine("/BYE");
        EXPECT_EQ(doors[n]->waitForExit(), 15);
    }
}

// The door connects to its caller: a loopback port where the BBS listens (ENiGMA½'s socket
// doors, "127.0.0.1:{srvPort}"). The closed connection is carrier loss.
TEST_F(BbsTest, TheDoorConnectsToALoopbackPortAndItsCloseIsCarrierLoss) {
    // Close-on-exec keeps the doors started below from inheriting the listening socket.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one and getsockname reads it back.
    // Listening before the door starts means its connection is queued even if it comes before the
    // accept.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    start(caller(2, "Bob Ray", "bobby"), Launch::NodeNumber);
    ASSERT_TRUE(ready(2, "BOB RAY"));
    BbsDropFiles ann = caller(1, "Ann Lee", "annie");
    ann.commType = 2;
    ann.handleNumber = -1;
    gbe2e::writeBbsDropFiles(nodeDir(1), ann);
    doors[1] = std::make_unique<Door>(dir);
    doors[1]->setEnv("GBNET_CHARSET", "cp437");
    doors[1]->startBbs({target, "tmp/1/door32.sys"});

    struct pollfd waiting = {listener, POLLIN, 0};
    // Bounds the wait: accept4 alone would block forever if the door never connected.
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << doors[1]->describe();
    const int bbs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(bbs, 0);
    std::string got;
    // Collects everything received in got, so a text split over two reads is still found. The
    // search covers earlier output too, and a text already received returns at once. False means
    // 20 seconds of silence, a closed connection or a read error.
    auto readUntil = [&](const std::string& text) {
        while (got.find(text) == std::string::npos) {
            struct pollfd p = {bbs, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) return false;
            char buffer[4096];
            const ssize_t n = ::read(bbs, buffer, sizeof buffer);
            if (n <= 0) return false;
            got.append(buffer, size_t(n));
        }
        return true;
    };
    ASSERT_TRUE(readUntil("Welcome back ANN LEE")) << got;
    ASSERT_TRUE(readUntil("minutes.")) << got;
    ASSERT_TRUE(term(2).waitForText("ANN LEE has entered the room."));
    ASSERT_EQ(::write(bbs, "over tcp\r", 9), 9);
    ASSERT_TRUE(term(2).waitForText("over tcp"));
    ASSERT_TRUE(readUntil("over tcp")) << "the door echoes";
    term(2).typeLine("back to ann");
    ASSERT_TRUE(readUntil("back to ann")) << got;
    // The door still has a pseudo-terminal, but its caller is on the socket, so the welcome must
    // not show up there as well.
    EXPECT_FALSE(term(1).printed().find("Welcome") != std::string::npos) << "nothing on the pty";

    ::close(bbs);
    // The pseudo-terminal is still open at this point, so the loss can only have been noticed on
    // the closed socket.
    ASSERT_TRUE(term(2).waitForText("ANN LEE dropped carrier."));
    EXPECT_EQ(doors[1]->waitForExit(), 15);
    ::close(listener);
    term(2).typeLine("/BYE");
    EXPECT_EQ(doors[2]->waitForExit(), 15);
}

TEST_F(BbsTest, AnAddressNotOnThisMachineIsRefused) {
    gbe2e::writeBbsDropFiles(nodeDir(1), caller(1, "Ann Lee", "annie"));
    // One IPv4 address and one IPv6 address in brackets, so both spellings are tried. The drop
    // files are good, which leaves the address as the reason for the refusal.
    for (const char* target : {"10.0.0.1:2323", "[2001:db8::1]:2323"}) {
        doors[1] = std::make_unique<Door>(dir);
        doors[1]->startBbs({target, "tmp/1/door32.sys"});
        EXPECT_EQ(doors[1]->waitForExit(), 2) << target;
        EXPECT_TRUE(term(1).waitForText("the chat cannot start now")) << target;
        EXPECT_NE(doors[1]->stderrText().find(std::string(target) + " is not a loopback address"),
                  std::string::npos)
            << doors[1]->stderrText();
    }
}

// The shared files' directory (G_NODE) missing, or there and unwritable (immutable): the caller
// gets the short line and the BBS's log the reason, though the local-screen copy cannot be
// written there.
TEST_F(BbsTest, AMissingOrUnwritableNodeDirectoryIsToldToTheCallerAndTheBbsLog) {
    const std::string immutable = dir.file("frozen");
    std::filesystem::create_directories(immutable);
    // The immutable flag stops even root, for whom plain permission bits do not count. Setting it
    // needs privileges and a file system that knows it, so failure here just drops that case.
    const bool frozen = std::system(("chattr +i '" + immutable + "' 2>/dev/null").c_str()) == 0;
    struct Case {
        std::string label, nodeDirectory;
    };
    std::vector<Case> cases = {{"missing", dir.file("no-such-dir")}};
    if (frozen) cases.push_back({"immutable", immutable});
    for (const Case& c : cases) {
        gbe2e::writeBbsDropFiles(nodeDir(1), caller(1, "Ann Lee", "annie"));
        doors[1] = std::make_unique<Door>(dir);
        // The slash at the end is needed to match the path in the message below, where the file
        // name follows it directly.
        doors[1]->setEnv("G_NODE", c.nodeDirectory + "/");
        doors[1]->setEnv("GBNET_CHARSET", "cp437");
        doors[1]->startBbs({"1"});
        EXPECT_NE(doors[1]->waitForExit(), 0) << c.label;
        EXPECT_TRUE(term(1).waitForText("the chat cannot start now")) << c.label;
        EXPECT_NE(doors[1]->stderrText().find("Unable to create " + c.nodeDirectory + "/GBNT!USR.GBD"),
                  std::string::npos)
            << c.label << "\n"
            << doors[1]->stderrText();
        // Only a directory that is not there is named as the reason, with where it was set.
        const std::string missing = "*** directory " + c.nodeDirectory +
                                    "/ of the shared files not found "
                                    "(set node_dir or G!NODE, now from environment G_NODE).";
        // Compares two truth values, so it checks both ways: the reason must appear for the
        // missing directory and must not appear for the immutable one.
        EXPECT_EQ(doors[1]->stderrText().find(missing) != std::string::npos, c.label == "missing")
            << c.label << "\n"
            << doors[1]->stderrText();
    }
    // An immutable directory cannot be deleted, so the flag has to go before the temporary
    // directory is cleaned up. The loop above uses EXPECT throughout for this reason to hold: an
    // ASSERT there could return past this line.
    if (frozen) std::system(("chattr -i '" + immutable + "'").c_str());
    if (!frozen) GTEST_SKIP() << "no chattr +i here: only the missing directory was tried";
}

// A second door on a running node is refused: said once on standard error.
TEST_F(BbsTest, ARefusedNodeIsSaidOnceOnStandardError) {
    start(caller(1, "Ann Lee", "annie"), Launch::NodeNumber);
    ASSERT_TRUE(ready(1, "ANN LEE"));
    // Kept outside doors[1], because assigning to that slot would destroy the running first door
    // whose node is to be refused.
    auto second = std::make_unique<Door>(dir);
    second->setEnv("GBNET_CHARSET", "cp437");
    second->startBbs({"1"});
    EXPECT_EQ(second->waitForExit(), 1);
    EXPECT_TRUE(second->caller().waitForText("the chat cannot start now"));
    const std::string err = second->stderrText();
    const std::string text = "Node 1 is already in use by a running Gabblenet! door.";
    const size_t first = err.find(text);
    // Has to be an ASSERT: with first at npos, first + 1 would wrap to 0 and the next search would
    // start from the beginning.
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(text, first + 1), std::string::npos) << err;
    // The first door must have survived the refused one: it still takes a command and leaves in
    // the normal way.
    term(1).typeLine("/BYE");
    EXPECT_EQ(doors[1]->waitForExit(), 15);
}

}  // namespace
}  // namespace bbse2e
