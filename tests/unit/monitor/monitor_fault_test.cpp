// gbnet-monitor's program with faults injected through the system-call table: it runs in a child
// process (monitorMain, the real code) against a socket directory of the test's, and what it says
// on standard error comes back through a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "platform/syscalls.h"

namespace {

int injectedErrno = 0;

DIR* failingOpendir(const char*) {
    errno = injectedErrno;
    return nullptr;
}

ssize_t failingSend(int fd, const void* buf, size_t n, int flags) {
    // The attach request goes out; the first key word meets the fault.
    if (n == 1) return realSysCalls().send(fd, buf, n, flags);
    errno = injectedErrno;
    return -1;
}

class MonitorFault : public ::testing::Test {
  protected:
    void SetUp() override {
        // Directly under /tmp, whatever TMPDIR is: a socket's path holds at most 107 bytes.
        snprintf(dir_, sizeof dir_, "/tmp/monfault-XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_EQ(chmod(dir_, 0700), 0);
    }
    void TearDown() override {
        if (listenFd_ >= 0) close(listenFd_);
        unlink((std::string(dir_) + "/node-1").c_str());
        rmdir(dir_);
    }

    // A door's monitor socket for node 1 that the test answers itself.
    void listenAsNode1() {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        int n = snprintf(address.sun_path, sizeof address.sun_path, "%s/node-1", dir_);
        ASSERT_LT(n, static_cast<int>(sizeof address.sun_path));
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listenFd_, 4), 0);
    }

    // Runs gbnet-monitor with these arguments in a child with the table `inject` makes, stdin a
    // pipe fed `keys`; its exit status, and what it wrote on standard error.
    int run(const std::vector<std::string>& args, const std::function<void(SysCalls&)>& inject,
            const std::string& keys, std::string& err, const std::function<void()>& whileRunning = {}) {
        int errPipe[2], inPipe[2];
        if (pipe(errPipe) != 0 || pipe(inPipe) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            alarm(30);
            dup2(inPipe[0], 0);
            dup2(errPipe[1], 2);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            close(errPipe[0]);
            close(inPipe[1]);
            setenv("NODEWEAVER_DIR", dir_, 1);
            SysCalls calls = realSysCalls();
            inject(calls);
            setSysCalls(calls);
            std::vector<std::string> argvText = {"gbnet-monitor"};
            argvText.insert(argvText.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : argvText) argv.push_back(a.data());
            argv.push_back(nullptr);
            int code = monitorMain(static_cast<int>(argvText.size()), argv.data());
            fflush(stderr);
            _exit(code);
        }
        close(errPipe[1]);
        close(inPipe[0]);
        (void)!write(inPipe[1], keys.data(), keys.size());
        if (whileRunning) whileRunning();
        close(inPipe[1]);
        char buf[1024];
        ssize_t n;
        while ((n = read(errPipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
        close(errPipe[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    char dir_[200] = {};
    int listenFd_ = -1;
};

// The socket directory cannot be read: --once says which directory and why, and fails.
TEST_F(MonitorFault, UnreadableSocketDirectoryIsNamed) {
    std::string err;
    int code = run(
        {"--once"},
        [](SysCalls& c) {
            injectedErrno = EACCES;
            c.opendir = failingOpendir;
        },
        "", err);
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find(std::string("cannot read the socket directory ") + dir_ + ": Permission denied"),
              std::string::npos)
        << err;
}

// A key that cannot be sent to the door ends the attachment with a word, not a hang or a crash.
TEST_F(MonitorFault, KeysThatCannotBeSentEndTheAttachment) {
    listenAsNode1();
    std::string err;
    int door = -1;
    int code = run(
        {"1"},
        [](SysCalls& c) {
            injectedErrno = EPIPE;
            c.send = failingSend;
        },
        "x", err,
        [&] {
            door = accept(listenFd_, nullptr, nullptr);
            char request = 0;
            EXPECT_EQ(recv(door, &request, 1, 0), 1);
            EXPECT_TRUE(request == 'C' || request == 'U') << request;
        });
    EXPECT_EQ(code, 0);
    EXPECT_NE(err.find("gbnet-monitor: the door of node 1 has ended"), std::string::npos) << err;
    if (door >= 0) close(door);
}

}  // namespace
