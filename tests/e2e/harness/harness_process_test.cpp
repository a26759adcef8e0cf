// Self-tests of the harness: pseudo-terminals, processes, waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/harness/harness.h"

namespace gbe2e {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie nobody reaps (a container's init may not).
bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // When the process has no /proc entry the file does not open and getline fails, which counts
    // as gone.
    if (!std::getline(stat, text)) return true;
    // The line reads "pid (name) state ...", and the name may itself contain blanks or
    // parentheses. Searching for the last ')' finds the real end of the name; the state letter
    // follows one blank later.
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// Builds a shell job with stdin and stdout on the terminal's slave side. Stderr is not listed, so
// it stays the test's own. The job holds bare descriptor numbers, so the Terminal must stay open
// until the Process has been constructed.
ProcessSpec onTerminal(Terminal& t, std::string script) {
    ProcessSpec job;
    job.program = "/bin/sh";
    job.args = {"-c", std::move(script)};
    job.fds = {{0, t.pty().slave()}, {1, t.pty().slave()}};
    // This is the number in the child, used after the descriptors have been mapped, not the
    // slave's number in the test.
    job.controllingTerminal = 0;
    return job;
}

TEST(HarnessPty, CarriesBytesBothWaysEightBitClean) {
    Terminal t;
    ProcessSpec job;
    job.program = "/bin/cat";
    job.fds = {{0, t.pty().slave()}, {1, t.pty().slave()}};
    Process cat(job);
    t.type("hello\r\n");
    EXPECT_TRUE(t.waitForText("hello\n"));
    // The bytes include some that a cooked terminal would act on: 0x16, for example, is its usual
    // literal-next key and would vanish from the input.
    const std::string high = "\xC9\xCD\x80\xFF\x1b[0;1;33m\x16\x01\x0e";
    t.type(high);
    EXPECT_TRUE(t.waitForRaw(high));
    EXPECT_EQ(t.raw(), "hello\r\n" + high);  // raw line: no echo, no translation
}

TEST(HarnessPty, DirectReadWriteAndDrain) {
    Pty pty;
    ProcessSpec job;
    job.program = "/bin/sh";
    job.args = {"-c", "read x; printf 'got:%s.' \"$x\""};
    job.fds = {{0, pty.slave()}, {1, pty.slave()}};
    Process sh(job);
    // The shell is still waiting in read, so there is nothing to fetch yet.
    EXPECT_EQ(pty.drain(), "");
    pty.write("abc\n");
    std::string out;
    // The answer may arrive in several pieces, so each read is appended before the search; looking
    // at single pieces could miss a split match.
    ASSERT_TRUE(waitUntil([&] { return (out += pty.read(50ms)).find("got:abc.") != std::string::npos; }));
    EXPECT_EQ(sh.waitForExit(), 0);
}

TEST(HarnessProcess, ArgumentsEnvironmentWorkDirAndExtraDescriptors) {
    TempDir dir;
    // These go into the test's own environment, which the child inherits, and are removed again at
    // the end so later tests do not see them.
    setenv("GBE2E_INHERITED", "yes", 1);
    setenv("GBE2E_GONE", "x", 1);
    setenv("GBE2E_PREFIX_A", "x", 1);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Terminal t;
    ProcessSpec job =
        onTerminal(t,
                   "echo \"argv0=$0 args=$1,$2\"; echo \"inh=$GBE2E_INHERITED over=$GBE2E_OVER "
                   "gone=${GBE2E_GONE-unset} prefix=${GBE2E_PREFIX_A-unset}\"; echo \"pwd=$(pwd)\"; "
                   "echo extra >&5; exit 3");
    // With sh -c, the first word after the script becomes $0 and the rest $1 and $2.
    job.args.insert(job.args.end(), {"fake-name", "one", "two"});
    // GBE2E_INHERITED exists in both places; the job's value must replace "yes" and not stand
    // beside it.
    job.env = {{"GBE2E_OVER", "set"}, {"GBE2E_INHERITED", "overridden"}};
    // A trailing star removes all names with that prefix, here GBE2E_PREFIX_A.
    job.unsetEnv = {"GBE2E_GONE", "GBE2E_PREFIX_*"};
    job.workDir = dir.path();
    job.fds.push_back({5, pipeFds[1]});
    {
        // The write end has to be open until the constructor has forked. Closing the test's copy
        // afterwards leaves the child as its last holder.
        Process p(job);
        ::close(pipeFds[1]);
        EXPECT_EQ(p.waitForExit(), 3);
    }
    EXPECT_TRUE(t.waitForText("argv0=fake-name args=one,two"));
    EXPECT_TRUE(t.waitForText("inh=overridden over=set gone=unset prefix=unset"));
    EXPECT_TRUE(t.waitForText("pwd=" + dir.path()));
    char buf[16] = {};
    // "extra\n" is 6 bytes. The child has ended and the write end is closed here, so read cannot
    // block: with nothing written it would return 0.
    EXPECT_EQ(::read(pipeFds[0], buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "extra\n");
    ::close(pipeFds[0]);
    unsetenv("GBE2E_INHERITED");
    unsetenv("GBE2E_GONE");
    unsetenv("GBE2E_PREFIX_A");
}

TEST(HarnessProcess, OnlyListedDescriptorsAreOpen) {
    Terminal t;
    int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must still not leak
    ASSERT_GE(stray, 3);
    // tr joins the numbers into one line and echo ends it, so the expected text with its line end
    // leaves no room for a fifth descriptor.
    Process p(onTerminal(t, "ls /proc/self/fd | sort -n | tr '\\n' ' '; echo"));
    EXPECT_EQ(p.waitForExit(), 0);
    // 0-2 and the descriptor ls itself opens for the directory.
    EXPECT_TRUE(t.waitForText("0 1 2 3 \n"));
    ::close(stray);
}

TEST(HarnessProcess, HangUpOfTheLine) {
    struct Case {
        bool controllingTty;
        int exitCode;
    } cases[] = {
        {true, 128 + SIGHUP},  // the line is its terminal: SIGHUP ends it
        {false, 0},            // otherwise read sees the end of input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controllingTty ? "controlling terminal" : "no controlling terminal");
        Terminal t;
        // A hang-up wakes the read with the end of input before the kernel sends SIGHUP: with its
        // terminal, the shell waits on after the read, so only the signal can end it.
        ProcessSpec job = onTerminal(
            t, c.controllingTty ? "echo ready; read x; exec sleep 30" : "echo ready; read x; exit 0");
        if (!c.controllingTty) job.controllingTerminal = -1;
        Process p(job);
        ASSERT_TRUE(t.waitForText("ready"));
        t.pty().closeSlave();  // only the child holds the slave now
        t.hangUp();
        EXPECT_EQ(p.waitForExit(), c.exitCode);
    }
}

TEST(HarnessProcess, TimeOutSignalAndKillOnDestruction) {
    Terminal t;
    pid_t child = -1, grandchild = -1;
    {
        // A non-interactive shell leaves the background sleep in its own process group, so killing
        // that group reaches the grandchild too.
        Process p(onTerminal(t, "sleep 60 & echo \"bg=$!\"; sleep 60"));
        child = p.pid();
        ASSERT_TRUE(t.waitForText("bg="));
        // Matches move forward, so this waits for the line end after "bg="; without it the pid
        // could be parsed with digits still missing.
        ASSERT_TRUE(t.waitForText("\n"));
        std::string out = t.printed();
        grandchild = std::stoi(out.substr(out.find("bg=") + 3));
        // A time-out only reports; the process goes on running and can be waited for again.
        EXPECT_EQ(p.waitForExit(100ms), kTimedOut);
        EXPECT_FALSE(p.exited());
    }
    // The destructor reaps the child itself, but the grandchild passes to another parent, so its
    // end may take a moment to show.
    EXPECT_TRUE(waitUntil([&] { return processGone(child) && processGone(grandchild); }));

    Process q(onTerminal(t, "sleep 60"));
    q.signal(SIGTERM);
    EXPECT_EQ(q.waitForExit(), 128 + SIGTERM);
    EXPECT_EQ(q.termSignal(), SIGTERM);
}

TEST(HarnessProcess, DiesWhenItsStarterEnds) {
    // What a test process killed by a time-out relies on: its children do not live on.
    std::unique_ptr<Process> p;
    // The parent-death signal is tied to the thread that forked, not to the whole process, so a
    // thread that ends can play the part of a dying test. For the same reason a Process must be
    // started from a thread that outlives it.
    std::thread([&] {
        ProcessSpec job;
        job.program = "/bin/sleep";
        job.args = {"60"};
        p = std::make_unique<Process>(job);
    }).join();
    // SIGKILL is 9, so 137.
    EXPECT_EQ(p->waitForExit(), 128 + SIGKILL);
}

TEST(HarnessProcess, ExecFailureThrows) {
    ProcessSpec job;
    job.program = "/nonexistent/program";
    // The fork itself succeeds; the failure happens in the child and comes back through the error
    // pipe as an exception.
    EXPECT_THROW(Process p(job), std::runtime_error);
}

TEST(HarnessWait, TimeOutIsFalseWithTheScreenInTheMessage) {
    Terminal t;
    ProcessSpec job = onTerminal(t, "printf 'something else'; sleep 60");
    Process p(job);
    ASSERT_TRUE(t.waitForScreen("something else"));
    auto r = t.waitForText("never printed", 200ms);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("time-out"), std::string::npos);
    // The message carries the screen with numbered rows, so a failed wait shows what was there
    // instead.
    EXPECT_NE(std::string(r.message()).find(" 0|something else"), std::string::npos);
    EXPECT_FALSE(t.waitForRaw("nope", 50ms));
    EXPECT_FALSE(waitUntil([] { return false; }, 50ms));
}

TEST(HarnessWait, TextMatchesMoveOnInOrder) {
    Terminal t;
    Process p(onTerminal(t, "echo one; echo two; echo one; sleep 60"));
    // Each match starts after the previous one: this takes the first line, the later "one" the
    // third.
    EXPECT_TRUE(t.waitForText("one"));
    EXPECT_TRUE(t.waitForText("two"));
    EXPECT_TRUE(t.waitForText("one"));
    EXPECT_FALSE(t.waitForText("one", 100ms));  // a third "one" never comes
    EXPECT_FALSE(t.waitForText("two", 50ms));   // the earlier "two" no longer counts
}

TEST(HarnessTempDir, RemovedAfterwardsUnlessKept) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        dir.mkdir("sub/deeper", 0500);  // even a directory without write permission
        writeFile(dir.file("a"), "x");
        EXPECT_TRUE(fileExists(dir.file("a")));
        EXPECT_EQ(dir.slash(), path + "/");
    }
    EXPECT_FALSE(fileExists(path));
    setenv("GBNET_KEEP_TMP", "1", 1);
    std::string sockets;
    {
        TempDir dir;
        path = dir.path();
        sockets = dir.socketDir();
    }
    unsetenv("GBNET_KEEP_TMP");
    EXPECT_TRUE(fileExists(path));
    removeTree(path);
    // Kept too when it is a directory of its own under /tmp.
    if (sockets.rfind(path + "/", 0) != 0) {
        const std::string base = sockets.substr(0, sockets.rfind('/'));
        EXPECT_TRUE(fileExists(base));
        removeTree(base);
    }
}

// The sockets' directory is "nw" inside when it is short enough for a socket's path, else directly
// under /tmp, and removed with the rest: a test's sockets work whatever TMPDIR is. A TMPDIR of 80
// characters is the longest whose "<TMPDIR>/gbnet-XXXXXX/nw" is a socket_dir.
TEST(HarnessTempDir, SocketsGetADirectoryShortEnoughForTheirPath) {
    const char* given = std::getenv("TMPDIR");
    const std::string before = given != nullptr ? given : "";
    char made[] = "/tmp/gbtd-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string outer = made;
    for (const size_t length : {size_t(30), size_t(80), size_t(81), size_t(150)}) {
        const std::string base = outer + "/" + std::string(length - outer.size() - 1, 't');
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        setenv("TMPDIR", base.c_str(), 1);
        std::string sockets;
        {
            TempDir dir;
            sockets = dir.mkSocketDir();
            EXPECT_EQ(sockets, dir.socketDir());
            EXPECT_EQ(dir.socket("node-49"), sockets + "/node-49");
            EXPECT_LE(dir.socket("node-49").size(), 107u) << length;
            if (length <= 80)
                EXPECT_EQ(sockets, dir.file("nw")) << length;
            else
                EXPECT_EQ(sockets.rfind("/tmp/gbnw-", 0), 0u) << length << ": " << sockets;
        }
        EXPECT_FALSE(fileExists(sockets)) << length;
    }
    if (given != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    removeTree(outer);
}

}  // namespace
}  // namespace gbe2e
