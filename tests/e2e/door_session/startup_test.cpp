// Every way the start-up ends before a chat: exit codes and what the sysop reads.
#include <sys/socket.h>
#include <unistd.h>

#include "session_fixture.h"

namespace sessione2e {
namespace {

// Starts the door with missing, wrong or unusual options, files and environment settings, and
// compares the exit code with the text on the local screen. Usage, FOSSIL and port errors end with
// 2, a refused interrupt or node file with 1, a missing SHARE with 255. A lost carrier, an empty
// name and unusable shared files end with 15, as a normal chat does, so there the message decides.
// Whether GBNT!USR.GBD exists shows how far the start-up came. A few tests go on into the chat to
// prove that a setting does no harm.
class StartupTest : public SessionTest {};

TEST_F(StartupTest, NoArgumentsShowsTheUsageLocally) {
    door->startLocal({});
    EXPECT_EQ(door->waitForExit(), 2);
    // The terminal is given back with the last local screen on it.
    Terminal& local = door->caller();
    EXPECT_TRUE(local.waitForScreen("Usage : GBNET! <options>"));
    EXPECT_TRUE(local.waitForScreen("  &<first_last>        use in non-bbs mode"));
    EXPECT_FALSE(gbe2e::fileExists(file("GBNT!LCL.1"))) << "a door with a terminal needs no copy";
}

TEST_F(StartupTest, NoArgumentsHeadlessGoesToTheLocalCopyNotToTheLine) {
    door->startRemote({});
    EXPECT_EQ(door->waitForExit(), 2);
    const std::string screen = localScreen();
    EXPECT_NE(screen.find(" Gabblenet! Version 5.03.04\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Usage : GBNET! <options>\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  Z<lines>             force screen length (in lines)\n"), std::string::npos);
    // Takes in whatever is still waiting on the line; without it, output not yet read would go
    // unnoticed and the comparison with an empty text would prove nothing.
    door->caller().pump();
    EXPECT_EQ(door->caller().raw(), "") << "nothing local reaches the caller's line";
}

// One start that must fail. The label becomes part of the test's name, and the texts are looked
// for one by one, in no particular order.
struct ExitCase {
    const char* label;
    std::vector<std::string> options;
    int code;
    std::vector<std::string> texts;  // on the local screen
    // The local copy is named after the node, even a refused one: N50 is answered with the usage,
    // but on the screen of node 50. Cases without an N option are read from node 1.
    int node = 1;                    // whose local screen copy
};

// GoogleTest finds this by the type's namespace and prints the label; otherwise it would dump the
// raw bytes of the case.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

// SessionTest is already a test fixture, so the parameter is added through the interface class;
// TestWithParam would bring in a second Test base.
class OptionExitTest : public SessionTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(OptionExitTest, EndsWithItsCodeAndMessage) {
    const ExitCase& c = GetParam();
    door->startRemote(c.options);
    EXPECT_EQ(door->waitForExit(), c.code);
    for (const std::string& text : c.texts)
        EXPECT_TRUE(localShows(text, c.node)) << text << "\n" << localScreen(c.node);
    // The node table is missing, so the door gave up before it opened the shared files.
    EXPECT_FALSE(gbe2e::fileExists(file("GBNT!USR.GBD"))) << "no shared file is touched";
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionExitTest,
    ::testing::Values(
        ExitCase{"unknown_option", {"N1", "x"}, 2, {"Unknown option <X>!", "Usage : GBNET! <options>"}},
        ExitCase{"interrupt_66",
                 {"I66"},
                 1,
                 {"Illegal Interrupt setting with the I<int> command. Please use an",
                  "interrupt value from $66 to $FF."}},
        ExitCase{"node_50", {"N50", "P1"}, 2, {"Usage : GBNET! <options>"}, 50},
        ExitCase{"room_name_too_long", {"C" + std::string(40, 'R')}, 2, {"Usage : GBNET! <options>"}},
        ExitCase{"useron_missing",
                 {"N1", "P1"},
                 1,
                 {"DOS ERROR: 2\n", "Unable to open node information file: ", "USERON.BBS\nAborting...\n"}}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });

TEST_F(StartupTest, ShareMissing) {
    bbsCaller(1, "John Smith");
    door->setEnv("LD_PRELOAD", NOSHARE_LIB);
    // In a build with AddressSanitizer the runtime insists on being loaded first and would stop
    // the door because of the preloaded library; this setting turns that check off.
    door->setEnv("ASAN_OPTIONS", "verify_asan_link_order=0");
    door->startRemote({"N1", "P1"});
    EXPECT_EQ(door->waitForExit(), 255);
    EXPECT_TRUE(localShows("SHARE must be installed, aborting...")) << localScreen();
    EXPECT_FALSE(localShows("Usage")) << "the options are not read yet";
}

TEST_F(StartupTest, NodeNotInTheNodeFile) {
    bbsCaller(1, "John Smith");
    // USERON.BBS is there but describes node 1, so the file opens and the lookup of node 3 fails.
    // This is a different message from the one for a missing file.
    door->startRemote({"N3", "P1"});
    EXPECT_EQ(door->waitForExit(), 1);
    EXPECT_TRUE(localShows("Unable to load that node!", 3)) << localScreen(3);
}

TEST_F(StartupTest, FossilAbsent) {
    bbsCaller(1, "John Smith");
    door->setEnv("GBNET_FOSSIL", "none");
    door->startRemote({"N1", "P1"});
    EXPECT_EQ(door->waitForExit(), 2);
    EXPECT_TRUE(localShows("*** communications fossil not present")) << localScreen();
}

TEST_F(StartupTest, FossilAbsentDoesNotMatterToALocalLogin) {
    bbsCaller(1, "John Smith", 0);  // speed 0: the sysop logged in locally
    knownCaller("JOHN SMITH");
    door->setEnv("GBNET_FOSSIL", "none");
    door->startRemote({"N1", "P1"});
    // Nothing is expected on the line of a local login, so the welcome is awaited on the local
    // copy. No T option is given and the door grants 10 minutes; the helper also accepts 9.
    ASSERT_TRUE(waitForLocalMinutes(10));
    door->signal(SIGTERM);
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(StartupTest, PortThatDoesNotOpen) {
    bbsCaller(2, "John Smith");
    // The port number picks the variable: P2 goes with GBNET_COM2, which here names a path that
    // does not exist.
    door->setEnv("GBNET_COM2", door->dir().file("no-such-tty"));
    door->startRemote({"N2", "P2"});
    EXPECT_EQ(door->waitForExit(), 2);
    EXPECT_TRUE(localShows("*** unable to initialize COM2", 2)) << localScreen(2);
}

TEST_F(StartupTest, NameOptionNeverTouchesTheBbsFilesOrThePort) {
    // No USERON.BBS, a port that cannot open and no FOSSIL: none of it is used.
    knownCaller("JOHN SMITH");
    door->setEnv("GBNET_FOSSIL", "none");
    // The name is given in small letters and must still match the alias record of JOHN SMITH;
    // otherwise the interview would stand in the way of the minutes line.
    door->startLocal({"&john_smith", "P1", "T30"});
    Terminal& local = door->caller();
    ASSERT_TRUE(waitForMinutesOnScreen(local, 30));
    // Without a BBS there are no other nodes to page, so the hint must not appear.
    EXPECT_FALSE(local.screen().contains("/P")) << local.screen().dump();
    EXPECT_FALSE(local.screen().contains("List of Users Online"));
    local.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

TEST_F(StartupTest, CarrierGoneDuringLoad) {
    bbsCaller(1, "John Smith");
    // The caller's line is a socket whose other end has already hung up.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The far end is closed before the door starts, so the carrier is already gone at its first
    // look and the result does not depend on timing.
    close(pair[1]);
    door->setEnv("GBNET_COM1", "fd:4");
    // Built by hand to pass the socket as a descriptor. G_NODE points to the fixture's directory,
    // so localShows() and file() read what this process leaves there.
    gbe2e::ProcessSpec job;
    job.program = GBNET_BIN_DIR "/GBNET!";
    job.args = {"N1", "P1"};
    job.unsetEnv = {"G!NODE", "G!EXE", "GBNET_*", "LANG", "LC_CTYPE"};
    job.env = {{"G_NODE", door->dir().slash()},
               {"G_EXE", door->dir().slash()},
               {"NODEWEAVER_DIR", door->dir().socketDir()},
               {"GBNET_COM1", "fd:4"},
               {"GBNET_CONSOLE", "none"}};
    // The door sees the socket as descriptor 4, the number named by "fd:4" in GBNET_COM1. The
    // test's own copy can be closed once the process has started.
    job.fds = {{4, pair[0]}};
    gbe2e::Process proc(job);
    close(pair[0]);
    EXPECT_EQ(proc.waitForExit(), 15);
    EXPECT_TRUE(localShows("*** user dropped carrier during load.")) << localScreen();
    EXPECT_FALSE(nodeRecord(1).has_value());
    EXPECT_FALSE(gbe2e::fileExists(file("GBNT!USR.GBD"))) << "no shared file is opened";
}

TEST_F(StartupTest, EmptyNameInTheNodeFile) {
    bbsCaller(1, "");
    door->startRemote({"N1", "P1"});
    EXPECT_EQ(door->waitForExit(), 15);
    EXPECT_TRUE(localShows("*** ERROR : NULL Username.")) << localScreen();
    EXPECT_NE(read("GBNT!LOG.GBD").find("NULL Username."), std::string::npos) << read("GBNT!LOG.GBD");
    // The name is checked before the shared files are opened, so a nameless caller leaves no node
    // table behind.
    EXPECT_FALSE(gbe2e::fileExists(file("GBNT!USR.GBD")));
}

TEST_F(StartupTest, SharedFilesThatCannotBeOpened) {
    bbsCaller(1, "John Smith");
    door->dir().mkdir("GBNT!USR.GBD");  // a directory where the node table belongs
    door->startRemote({"N1", "P1"});
    EXPECT_EQ(door->waitForExit(), 15);
    const std::string dir = door->dir().slash();
    // The text stops at the opening bracket, so whatever the door adds inside it is not compared.
    EXPECT_TRUE(localShows("Creating " + dir + "GBNT!USR.GBD...\nUnable to create " + dir + "GBNT!USR.GBD ("))
        << localScreen();
    // All four are tried all the same.
    for (const char* name : {"GBNT!CNF.GBD", "GBNT!LIN.GBD", "GBNT!ALS.GBD"})
        EXPECT_TRUE(gbe2e::fileExists(file(name))) << name;
    // The failure is final although the other files could be created: the session must not get as
    // far as the user-name line.
    EXPECT_FALSE(localShows("--- User Name")) << localScreen();
}

TEST_F(StartupTest, InterruptNumberKeepsItsLowEightBits) {
    gbe2e::Nodeweaver weaver(door->dir(), 0x66);
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    ASSERT_TRUE(weaver.start());
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    // 358 is 256 + 102, so its low eight bits are 102, or 0x66, the interrupt the service was
    // started with. Finding the service proves that the rest was cut off and the number not
    // refused.
    door->startRemote({"N1", "P1", "I358"});
    ASSERT_TRUE(door->caller().waitForText("Welcome back JOHN SMITH"));
    EXPECT_TRUE(waitForLocal("Found Nodeweaver! Version 7.2 Installed."));
    door->caller().typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
}

}  // namespace
}  // namespace sessione2e

namespace sessione2e {
namespace {

// Checks where the local screen goes when the caller is remote: into the copy file, or onto a
// sysop's terminal if there is one, but not onto the caller's line.
class LocalTerminalTest : public SessionTest {};

TEST_F(LocalTerminalTest, RemoteCallerOnStdioNeverGetsTheLocalScreen) {
    bbsCaller(1, "John Smith");
    knownCaller("JOHN SMITH");
    door->unsetEnv("GBNET_CONSOLE");  // the door decides by itself
    door->startRemote({"N1", "P1"});
    Terminal& caller = door->caller();
    ASSERT_TRUE(caller.waitForText("minutes."));
    caller.typeLine("/BYE");
    EXPECT_EQ(door->waitForExit(), 15);
    // This is the xterm sequence that switches to the alternate screen, which a full-screen
    // display sends when it opens.
    EXPECT_EQ(caller.raw().find("\x1b[?1049h"), std::string::npos) << "no local screen drawn on the line";
    EXPECT_EQ(caller.printed().find("--- User Name"), std::string::npos);
    // The leading blank matters: it belongs to the banner of the local screen, while the caller's
    // own welcome has the same words at the start of a line.
    EXPECT_EQ(caller.printed().find(" Gabblenet! Version 5.03.04"), std::string::npos);
    EXPECT_TRUE(localShows("--- User Name : JOHN SMITH")) << localScreen();
}

TEST_F(LocalTerminalTest, SysopConsoleByDescriptorOrByPath) {
    for (bool byPath : {false, true}) {
        // Each round gets a new door with its own directory, so no file of the first round can
        // affect the second. The caller's files are written after this, since they go into the new
        // directory.
        door = std::make_unique<Door>();
        bbsCaller(1, "John Smith");
        knownCaller("JOHN SMITH");
        // Both settings have to be made before startRemote(), which launches the door with them.
        door->config.sysopConsole = true;
        door->config.consoleByPath = byPath;
        door->startRemote({"N1", "P1"});
        ASSERT_TRUE(door->caller().waitForText("minutes.")) << byPath;
        // The status line: the user-name line above may have scrolled off the local screen
        // behind the door's longer messages (no service here, in a long directory).
        EXPECT_TRUE(door->sysop().waitForScreen("Name: JOHN SMITH/JOHN SMITH")) << byPath;
        door->caller().typeLine("/BYE");
        EXPECT_EQ(door->waitForExit(), 15);
        EXPECT_FALSE(gbe2e::fileExists(file("GBNT!LCL.1"))) << "the sysop has a screen; no copy";
    }
}

}  // namespace
}  // namespace sessione2e
