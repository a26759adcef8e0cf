// The platform layer in a process of its own: the caller's line over a pseudo-terminal, standard
// I/O and an inherited descriptor; hang-up as carrier loss; the SHARE test double.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs a helper program or the door as a child process and checks it from outside, by the bytes on
// its line, its standard error, its exit status and the modes of its terminal. start() forks the
// child with chosen descriptors and environment and leaves its pid and the read end of its
// standard-error pipe in a Child. Tests that talk to the child first wait for ready(), since bytes
// sent earlier could meet a terminal still in its default modes. wait() collects the status, and
// the destructor kills and reaps a child that a failed assertion left running.
struct Child {
    pid_t pid = -1;
    int err = -1;  // its standard error

    // Waits for the line "ready" on its standard error.
    bool ready() {
        std::string seen;
        while (seen.find("ready\n") == std::string::npos) {
            struct pollfd pfd = {err, POLLIN, 0};
            if (poll(&pfd, 1, 20000) <= 0) return false;
            char buf[128];
            ssize_t n = read(err, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Polls 400 times at 50 ms, about 20 seconds, then kills the child and returns -1. A normal
    // exit gives its own code and death by a signal gives 128 plus its number, so SIGTERM would
    // show as 143. Clearing pid once the child is reaped keeps the destructor from signalling a
    // number the system may have reused.
    int wait() {
        int status = 0;
        // Generous: only against hanging the run.
        for (int i = 0; i < 400; ++i) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    ~Child() {
        // The guard matters because kill() with pid -1 signals every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0) close(err);
    }
};

// Starts a program with extra environment; stdinFd/stdoutFd (or /dev/null) as its standard
// input and output; inheritFd kept open under the number inheritAs.
void start(Child& c, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           int stdinFd = -1, int stdoutFd = -1, int inheritFd = -1, int inheritAs = -1) {
    int errPipe[2];
    // ASSERT_ macros return from the enclosing function, so helpers using them must return void,
    // and a failure here leaves start() but not the calling test.
    ASSERT_EQ(pipe(errPipe), 0);
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        // Added to the environment inherited from the test, replacing variables of the same name.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        int devnull = open("/dev/null", O_RDWR);
        dup2(stdinFd >= 0 ? stdinFd : devnull, 0);
        dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
        dup2(errPipe[1], 2);
        // Must come before the loop below, which closes the original descriptor; only the copy
        // numbered inheritAs survives it.
        if (inheritFd >= 0) dup2(inheritFd, inheritAs);
        // Nothing else of the test's: the far ends must close when the test closes them.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != inheritAs) close(fd);
        setsid();  // no controlling terminal of the test's
        struct rlimit noCore = {0, 0};
        // The limit survives execv, so the test that ends the child with SIGQUIT leaves no core
        // file.
        setrlimit(RLIMIT_CORE, &noCore);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // With this copy open, reads from the pipe would never see end of file after the child dies,
    // and ready() would sit out its timeout.
    close(errPipe[1]);
    c.err = errPipe[0];
}

// Returns fewer bytes than wanted after 20 seconds of silence, end of file or an error, so the
// caller's comparison shows what did arrive. It never asks for more than is still missing: with 3
// of 7 bytes in hand it requests 4, and later output stays queued for the next call.
std::string readExactly(int fd, size_t want) {
    std::string got;
    while (got.size() < want) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0) break;
        char buf[256];
        ssize_t n = read(fd, buf, want - got.size() < sizeof buf ? want - got.size() : sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// One write must take the whole string; a short write counts as a failure.
void writeAll(int fd, const std::string& s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Gives each test a fresh pseudo-terminal pair. Line tests pass the slave's path to the child and
// close their own slave; screen tests keep it open, because canonical() reads the terminal's modes
// through it even after the child has ended.
class LineE2E : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0); }
    void TearDown() override {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // -1 marks an end as closed, so a test that closes one early must reset it or TearDown closes
    // that number again.
    int master = -1, slave = -1;
    char name[128] = {};
};

TEST_F(LineE2E, PseudoTerminalLineCarriesBytesBothWays) {
    Child c;
    start(c, {PLATFORM_PROBE, "echo"}, {{"GBNET_COM1", name}});
    close(slave);
    slave = -1;
    ASSERT_TRUE(c.ready());
    // Three letters, CR, LF, 0x01 and 0xe1 make the seven bytes read back. With echo left on, a
    // lower-case "a" would come first, and output translation would turn LF into CR LF.
    writeAll(master, "abc\r\n\x01\xe1");
    // Raw line: nothing echoed, nothing translated, 8 bits through.
    EXPECT_EQ(readExactly(master, 7), std::string("ABC\r\n\x01\xe1"));
    writeAll(master, "q");
    EXPECT_EQ(readExactly(master, 5), "bye\r\n");
    EXPECT_EQ(c.wait(), 0);
}

TEST_F(LineE2E, QueuedOutputIsFlushedAtExit) {
    Child c;
    start(c, {PLATFORM_PROBE, "echo"}, {{"GBNET_COM1", name}});
    close(slave);
    slave = -1;
    ASSERT_TRUE(c.ready());
    writeAll(master, "Q");
    EXPECT_EQ(readExactly(master, 6), "exit\r\n");
    EXPECT_EQ(c.wait(), 0);
}

TEST_F(LineE2E, HangUpOfThePseudoTerminalIsCarrierLoss) {
    Child c;
    start(c, {PLATFORM_PROBE, "echo"}, {{"GBNET_COM1", name}});
    close(slave);
    slave = -1;
    ASSERT_TRUE(c.ready());
    writeAll(master, "x");
    EXPECT_EQ(readExactly(master, 1), "X");
    // start() closed the child's copy of the master, so this is the last one and the slave side
    // hangs up. Status 3 also shows the child ended by its own exit; death by SIGHUP would give
    // 129.
    close(master);
    master = -1;
    EXPECT_EQ(c.wait(), 3);
}

TEST_F(LineE2E, StandardIoLineOverASocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Child c;
    start(c, {PLATFORM_PROBE, "echo"}, {}, sv[1], sv[1]);
    close(sv[1]);
    ASSERT_TRUE(c.ready());
    writeAll(sv[0], "hi");
    EXPECT_EQ(readExactly(sv[0], 2), "HI");
    close(sv[0]);  // the caller goes away
    EXPECT_EQ(c.wait(), 3);
}

TEST_F(LineE2E, InheritedDescriptorLineAndOrderlyTerminate) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Child c;
    // Standard input and output are /dev/null here, so the upper-case reply on the socket can only
    // have come through descriptor 7.
    start(c, {PLATFORM_PROBE, "echo"}, {{"GBNET_COM2", "stdio"}, {"GBNET_COM1", "fd:7"}}, -1, -1, sv[1], 7);
    close(sv[1]);
    ASSERT_TRUE(c.ready());
    writeAll(sv[0], "z");
    EXPECT_EQ(readExactly(sv[0], 1), "Z");
    // The socket is still open, so the end is not carrier loss, which gives 3. An unhandled
    // SIGTERM would give 143 rather than 4.
    kill(c.pid, SIGTERM);
    EXPECT_EQ(readExactly(sv[0], 6), "term\r\n");
    EXPECT_EQ(c.wait(), 4);
    close(sv[0]);
}

TEST_F(LineE2E, MissingLineOrDriver) {
    Child a;
    start(a, {PLATFORM_PROBE, "echo"}, {{"GBNET_COM1", "/nonexistent/ttyS0"}});
    EXPECT_EQ(a.wait(), 2);
    Child b;
    // This line does exist, so the status 2 comes from the GBNET_FOSSIL setting and not from a
    // failed open.
    start(b, {PLATFORM_PROBE, "echo"}, {{"GBNET_COM1", name}, {"GBNET_FOSSIL", "none"}});
    EXPECT_EQ(b.wait(), 2);
}

// Reads standard error until a line starting with prefix; returns that line.
std::string readLineStarting(int fd, const std::string& prefix) {
    // Keeps everything read so far, so a line split over two reads is still found: "shel" and then
    // "l 7\n" give "shell 7", without the newline. Returns an empty string on timeout or end of
    // file.
    std::string seen;
    for (;;) {
        size_t at = seen.find(prefix);
        if (at != std::string::npos) {
            size_t end = seen.find('\n', at);
            if (end != std::string::npos) return seen.substr(at, end - at);
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0) return "";
        char buf[128];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return "";
        seen.append(buf, static_cast<size_t>(n));
    }
}

// Everything the pseudo-terminal has for us, until it stays quiet.
std::string drain(int fd) {
    std::string all;
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        // 200 ms without output counts as quiet.
        if (poll(&pfd, 1, 200) <= 0) return all;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return all;
        all.append(buf, static_cast<size_t>(n));
    }
}

// True only with both line editing and echo on; a failed tcgetattr also gives false.
bool canonical(int fd) {
    struct termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TEST_F(LineE2E, ShellRunsOnTheLocalTerminalInItsNormalMode) {
    char dir[] = "/tmp/gbshellXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string script = std::string(dir) + "/shell.sh";
    std::string modeFile = std::string(dir) + "/mode";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // stty reports on its standard input, so the mode file shows the terminal as the shell got it.
    // Exit code 7 tells this script from /bin/false, which would give 1.
    fprintf(f, "#!/bin/sh\nstty -a > '%s'\nexit 7\n", modeFile.c_str());
    fclose(f);
    chmod(script.c_str(), 0755);

    ASSERT_TRUE(canonical(slave));
    Child c;
    start(c, {PLATFORM_PROBE, "screen"}, {{"COMSPEC", script}, {"SHELL", "/bin/false"}}, slave, slave);
    ASSERT_TRUE(c.ready());
    EXPECT_FALSE(canonical(slave));  // raw while the door runs
    // Also empties the line, so that the "screen" looked for after the shell can only come from a
    // new drawing.
    std::string shown = drain(master);
    EXPECT_NE(shown.find("screen"), std::string::npos);

    writeAll(master, "s");
    // The report comes after the shell has ended, so the mode file is complete when it is opened
    // below.
    EXPECT_EQ(readLineStarting(c.err, "shell"), "shell 7");
    FILE* m = fopen(modeFile.c_str(), "r");
    ASSERT_NE(m, nullptr);
    char mode[4096] = {};
    size_t n = fread(mode, 1, sizeof mode - 1, m);
    fclose(m);
    std::string modes(mode, n);
    // stty writes "-icanon" when the mode is off, so the leading space is part of the test.
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
    EXPECT_FALSE(canonical(slave));  // raw again afterwards
    std::string redrawn = drain(master);
    EXPECT_NE(redrawn.find("screen"), std::string::npos);  // the screen is drawn again in full

    writeAll(master, "x");
    EXPECT_EQ(c.wait(), 0);
    EXPECT_TRUE(canonical(slave));  // restored at exit
    std::string last = drain(master);
    // The xterm sequence that leaves the alternate screen.
    EXPECT_NE(last.find("\x1b[?1049l"), std::string::npos);
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST_F(LineE2E, WithoutComspecTheShellIsShell) {
    Child c;
    start(c, {PLATFORM_PROBE, "screen"}, {{"COMSPEC", ""}, {"SHELL", "/bin/sh"}}, slave, slave);
    ASSERT_TRUE(c.ready());
    drain(master);
    writeAll(master, "s");
    // An interactive sh on the terminal, once it has it in its normal mode: it runs what the
    // sysop types and ends on exit.
    for (int i = 0; i < 400 && !canonical(slave); ++i) usleep(50000);
    // Typing waits for normal mode, up to about 20 seconds, so that the line goes to the shell and
    // not to the raw screen.
    ASSERT_TRUE(canonical(slave));
    writeAll(master, "exit 5\n");
    EXPECT_EQ(readLineStarting(c.err, "shell"), "shell 5");
    writeAll(master, "x");
    EXPECT_EQ(c.wait(), 0);
}

TEST_F(LineE2E, NoShellNamedReturnsAtOnce) {
    Child c;
    start(c, {PLATFORM_PROBE, "screen"}, {{"COMSPEC", ""}, {"SHELL", ""}}, slave, slave);
    ASSERT_TRUE(c.ready());
    writeAll(master, "s");
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for the result of a shell
    // that ran.
    EXPECT_EQ(readLineStarting(c.err, "shell"), "shell -1");
    EXPECT_FALSE(canonical(slave));  // the door's terminal stayed as it was
    writeAll(master, "x");
    EXPECT_EQ(c.wait(), 0);
}

TEST_F(LineE2E, TerminalIsRestoredWhenAFatalSignalEndsTheProcess) {
    Child c;
    start(c, {PLATFORM_PROBE, "screen"}, {}, slave, slave);
    ASSERT_TRUE(c.ready());
    EXPECT_FALSE(canonical(slave));
    drain(master);
    kill(c.pid, SIGQUIT);
    // SIGQUIT is 3, so wait() gives 131: the terminal is put back and the process still ends with
    // the signal's status.
    EXPECT_EQ(c.wait(), 128 + SIGQUIT);
    EXPECT_TRUE(canonical(slave));
    EXPECT_NE(drain(master).find("\x1b[?1049l"), std::string::npos);
}

std::map<std::string, std::string> noShareEnv() {
    // AddressSanitizer stops a program whose preloaded library comes before its runtime; this
    // option turns that check off.
    return {{"LD_PRELOAD", NOSHARE_LIB}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

TEST(ShareDouble, PreloadMakesShareMissing) {
    Child with;
    start(with, {PLATFORM_PROBE, "share"}, {});
    EXPECT_EQ(with.wait(), 0);
    Child without;
    start(without, {PLATFORM_PROBE, "share"}, noShareEnv());
    EXPECT_EQ(without.wait(), 1);
}

TEST(ShareDouble, DoorEndsWith255WithoutShare) {
    std::string door = std::string(GBNET_BIN_DIR) + "/GBNET!";
    struct stat st;
    if (stat(door.c_str(), &st) != 0) GTEST_SKIP() << "door not built";
    char dir[] = "/tmp/gbnoshareXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::map<std::string, std::string> env = noShareEnv();
    env["G!NODE"] = dir;
    env["G_NODE"] = dir;
    env["GBNET_CONSOLE"] = "none";
    Child c;
    start(c, {door}, env);
    EXPECT_EQ(c.wait(), 255);
    Child ok;  // the same door with sharing present gets past the test (usage: exit 2)
    // Only the preload is removed; directory and console settings stay the same, so the change
    // from 255 to 2 is due to the library alone.
    env.erase("LD_PRELOAD");
    start(ok, {door}, env);
    EXPECT_EQ(ok.wait(), 2);
    rmdir(dir);
}

}  // namespace
