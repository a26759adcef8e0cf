// Self-tests of the door launcher, with a stand-in shell script as the door (the real door is
// not needed), and of the nodeweaver launcher (skipped while nodeweaver is not built).
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace gbe2e {
namespace {

// A stand-in door: reports what it got, then waits for a line and ends with exit code 15.
std::string fakeDoor(const TempDir& dir, const std::string& body) {
    // The script goes into the door's own directory, so two doors that share a directory also
    // share this path.
    std::string path = dir.file("fake-door");
    // The shell runs without -e, so exit 15 is reached whether read gets a line or end of input.
    // Only a signal, or an exit inside the body, gives another code.
    writeFile(path, "#!/bin/sh\n" + body + "\nread answer\nexit 15\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// ${NAME-unset} prints "unset" only for a variable that does not exist; one set to nothing would
// print as empty. The -t line appears only when both stdin and stdout are terminals, and the last
// line goes to stderr so that a test can check it is kept apart.
const char* kReport =
    "echo \"args:$*\"\n"
    "echo \"node:$G_NODE exe:$G_EXE nw:$NODEWEAVER_DIR\"\n"
    "echo \"console:${GBNET_CONSOLE-unset} com1:${GBNET_COM1-unset} lc:$LC_ALL\"\n"
    "[ -t 0 ] && [ -t 1 ] && echo \"stdio is a terminal\"\n"
    "echo \"to stderr\" >&2\n";

TEST(HarnessDoor, RemoteCallerOnStdioWithSysopConsoleOnFd3) {
    Door door;
    door.config.program = fakeDoor(door.dir(), std::string(kReport) +
                                                   "[ \"$GBNET_CONSOLE\" = fd:3 ] && "
                                                   "printf 'sysop sees this' >&3");
    door.config.sysopConsole = true;
    door.startRemote({"N2", "P1", "A1"});
    Terminal& caller = door.caller();
    ASSERT_TRUE(caller.waitForText("args:N2 P1 A1"));
    EXPECT_TRUE(caller.waitForText("node:" + door.dir().slash() + " exe:" + door.dir().slash() +
                                   " nw:" + door.dir().socketDir()));
    EXPECT_TRUE(caller.waitForText("console:fd:3 com1:unset lc:C.UTF-8"));
    EXPECT_TRUE(caller.waitForText("stdio is a terminal"));
    EXPECT_TRUE(door.sysop().waitForScreen("sysop sees this"));
    EXPECT_TRUE(door.running());
    caller.type("bye\n");
    EXPECT_EQ(door.waitForExit(), 15);
    EXPECT_EQ(door.stderrText(), "to stderr\n");
    EXPECT_FALSE(caller.printed().find("sysop sees this") != std::string::npos);
}

TEST(HarnessDoor, RemoteCallerHangsUp) {
    Door door;
    // A hang-up wakes the read with the end of input before the kernel sends SIGHUP: the door
    // waits on after it, so only the signal can end it.
    door.config.program = fakeDoor(door.dir(), "echo ready\nread x\nexec sleep 30");
    door.startRemote({"P1"});
    ASSERT_TRUE(door.caller().waitForText("ready"));
    door.caller().hangUp();  // the line is the door's controlling terminal: SIGHUP
    EXPECT_EQ(door.waitForExit(), 128 + SIGHUP);
    EXPECT_THROW(door.sysop(), std::logic_error);  // no sysop console was asked for
}

TEST(HarnessDoor, LineThroughGbnetComAndConsoleByPath) {
    struct Case {
        LineVia line;
        const char* report;
    } cases[] = {
        {LineVia::Fd, "echo \"com2:$GBNET_COM2\" >&4"},
        {LineVia::Path, "echo \"com2:$GBNET_COM2\" > \"$GBNET_COM2\""},
    };
    for (const auto& c : cases) {
        Door door;
        // Each body writes to the place its variable names and nothing to stdout, so the text can
        // arrive only if variable and descriptor or path agree.
        door.config.program = fakeDoor(
            door.dir(), std::string(c.report) + "\necho \"console:$GBNET_CONSOLE\" > \"$GBNET_CONSOLE\"");
        door.config.line = c.line;
        door.config.comPort = 2;
        door.config.sysopConsole = true;
        door.config.consoleByPath = true;
        door.startRemote({"P2"});
        // With Fd the variable names the descriptor, here 4; with Path it holds the device path of
        // the caller's pseudo-terminal.
        const std::string expected =
            c.line == LineVia::Fd ? "com2:fd:4" : "com2:" + door.caller().pty().slavePath();
        EXPECT_TRUE(door.caller().waitForText(expected));
        EXPECT_TRUE(door.sysop().waitForText("console:" + door.sysop().pty().slavePath()));
        EXPECT_EQ(door.waitForExit(), 15);  // stdin is /dev/null: its read ends at once
    }
}

TEST(HarnessDoor, LocalCallerOnACookedTerminal) {
    Door door;
    // head stops after three bytes, so the command substitution ends without an end of input on
    // the terminal.
    door.config.program = fakeDoor(door.dir(), std::string(kReport) + "echo \"typed:$(head -c 3)\"");
    // These changes come before startLocal and must win over the values the launcher would set
    // itself: G_EXE is replaced and G_NODE is gone.
    door.setEnv("G_EXE", "/elsewhere/");
    door.unsetEnv("G_NODE");
    door.setEnv("GBNET_SHELL", "1");
    door.startLocal({"&JOHN_SMITH", "N3"});
    Terminal& local = door.caller();
    // The addresses are compared: both calls must return the same Terminal object, not two with
    // equal contents.
    EXPECT_EQ(&local, &door.sysop());  // the local caller is at the sysop's screen
    ASSERT_TRUE(local.waitForText("args:&JOHN_SMITH N3"));
    // An unset G_NODE expands to nothing, hence the blank right after "node:".
    EXPECT_TRUE(local.waitForText("node: exe:/elsewhere/"));
    EXPECT_TRUE(local.waitForText("console:unset com1:unset"));
    EXPECT_TRUE(local.waitForText("stdio is a terminal"));
    local.type("abc\r");  // cooked: echoed, CR read as LF
    EXPECT_TRUE(local.waitForText("abc\n"));
    EXPECT_TRUE(local.waitForText("typed:abc"));
    // head may have consumed the line end after "abc" along with the letters; this second one
    // makes sure the final read gets a line.
    local.type("\r");
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST(HarnessDoor, SeveralNodesShareOneDirectory) {
    TempDir dir;
    Door a(dir), b(dir);
    // Both doors get the same path and the same text, and both writes are done before either door
    // starts, so no script is rewritten while a shell reads it.
    for (Door* d : {&a, &b}) d->config.program = fakeDoor(dir, "echo \"in $G_NODE\"");
    a.startLocal({"&ANN", "N1"});
    b.startLocal({"&BOB", "N2"});
    EXPECT_TRUE(a.caller().waitForText("in " + dir.slash()));
    EXPECT_TRUE(b.caller().waitForText("in " + dir.slash()));
    EXPECT_NE(a.process().pid(), b.process().pid());
}

TEST(HarnessNodeweaver, StartStopRestart) {
    if (!Nodeweaver::available()) GTEST_SKIP() << Nodeweaver::program() << " not built yet";
    TempDir dir;
    Nodeweaver nw(dir, 0x7A);
    EXPECT_EQ(nw.socketPath(), dir.socket("int-7a"));
    ASSERT_TRUE(nw.start());
    EXPECT_TRUE(fileExists(nw.socketPath()));
    struct stat st {};
    ASSERT_EQ(::stat(nw.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(nw.stop());
    EXPECT_FALSE(nw.running());
    EXPECT_FALSE(fileExists(nw.socketPath()));
    ASSERT_TRUE(nw.restart());
    EXPECT_TRUE(nw.running());
    ASSERT_TRUE(nw.restart());
    EXPECT_TRUE(fileExists(nw.socketPath()));
}

}  // namespace
}  // namespace gbe2e
