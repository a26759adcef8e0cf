// The service's loop with faults injected through the system-call table: the server runs in a
// child process (runServer, the real code) on a listener of the test's, clients connect over real
// sockets, and what the service logs comes back through a pipe.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "nodeweaver/server.h"
#include "platform/event_loop.h"
#include "platform/exchange.h"
#include "platform/exchange_protocol.h"
#include "platform/syscalls.h"

namespace {

// The faults, counted down in the child.
int acceptFailuresLeft = 0;
int acceptErrno = 0;
int sendFailuresLeft = 0;
int sendErrno = 0;

int acceptFailMs = 0;  // a lasting fault: accept fails for this long after its first call
long firstAcceptMs = -1;
int acceptCalls = 0;

long childNowMs() {
    struct timespec ts;
    realSysCalls().clockGettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int faultyAccept(int fd, struct sockaddr* address, socklen_t* length, int flags) {
    ++acceptCalls;
    if (firstAcceptMs < 0) firstAcceptMs = childNowMs();
    if (acceptFailuresLeft > 0 || childNowMs() - firstAcceptMs < acceptFailMs) {
        --acceptFailuresLeft;
        errno = acceptErrno;
        return -1;
    }
    return realSysCalls().accept4(fd, address, length, flags);
}

ssize_t faultySend(int fd, const void* buf, size_t n, int flags) {
    if (sendFailuresLeft > 0) {
        --sendFailuresLeft;
        errno = sendErrno;
        return -1;
    }
    return realSysCalls().send(fd, buf, n, flags);
}

struct Fault {
    const char* name;
    int acceptFailures, acceptFailMs, acceptErrno;
    int sendFailures, sendErrno;
    const char* logged;  // what the service says of it
};

// Test names from the case's name, never its bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class ServerFault : public ::testing::TestWithParam<Fault> {
  protected:
    void SetUp() override {
        // Directly under /tmp, whatever TMPDIR is: a socket's path holds at most 107 bytes.
        snprintf(dir_, sizeof dir_, "/tmp/nwfault-XXXXXX");
        ASSERT_NE(mkdtemp(dir_), nullptr);
        address_.sun_family = AF_UNIX;
        int n = snprintf(address_.sun_path, sizeof address_.sun_path, "%s/s", dir_);
        ASSERT_LT(n, static_cast<int>(sizeof address_.sun_path));
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(listenFd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
        ASSERT_EQ(listen(listenFd_, 16), 0);
        int log[2], ready[2];
        ASSERT_EQ(pipe(log), 0);
        ASSERT_EQ(pipe(ready), 0);
        const Fault fault = GetParam();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(log[1], 2);
            close(log[0]);
            close(ready[0]);
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTERM);
            sigprocmask(SIG_BLOCK, &stop, nullptr);
            acceptFailuresLeft = fault.acceptFailures;
            acceptErrno = fault.acceptErrno;
            acceptFailMs = fault.acceptFailMs;
            sendFailuresLeft = fault.sendFailures;
            sendErrno = fault.sendErrno;
            SysCalls calls = realSysCalls();
            calls.accept4 = faultyAccept;
            calls.send = faultySend;
            setSysCalls(calls);
            ServerConfig config;
            config.listenFd = listenFd_;
            config.signalFd = signalfd(-1, &stop, SFD_CLOEXEC);
            config.versionMajor = EXCHANGE_VERSION_MAJOR;
            config.versionMinor = EXCHANGE_VERSION_MINOR;
            (void)!write(ready[1], "r", 1);
            close(ready[1]);
            int code = runServer(config);
            fprintf(stderr, "accepts %d\n", acceptCalls);
            fflush(stderr);
            _exit(code);
        }
        close(log[1]);
        close(ready[1]);
        logFd_ = log[0];
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (logFd_ >= 0) close(logFd_);
        if (listenFd_ >= 0) close(listenFd_);
        unlink(address_.sun_path);
        rmdir(dir_);
    }

    int connectClient() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
        return fd;
    }

    // The hello of a client, or a frame of type 0 when none came within the time.
    static ExchangeFrame hello(int fd) {
        uint8_t bytes[EXCHANGE_FRAME_SIZE];
        size_t got = 0;
        while (got < sizeof bytes) {
            struct pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 20000) <= 0) return ExchangeFrame{};
            ssize_t n = recv(fd, bytes + got, sizeof bytes - got, 0);
            if (n <= 0) return ExchangeFrame{};
            got += static_cast<size_t>(n);
        }
        return decodeFrame(bytes);
    }

    // Stops the service; its exit status and everything it logged.
    int stop(std::string& log) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        char buf[4096];
        ssize_t n;
        while ((n = read(logFd_, buf, sizeof buf)) > 0) log.append(buf, static_cast<size_t>(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    char dir_[200] = {};
    sockaddr_un address_ = {};
    int listenFd_ = -1;
    int logFd_ = -1;
    pid_t pid_ = -1;
};

TEST_P(ServerFault, ServiceSaysSoAndServesTheNextClient) {
    const Fault fault = GetParam();
    int first = connectClient();
    // The first client meets the fault (its accept fails and it is taken later, or its hello
    // cannot be sent and it is dropped); a second one is served either way.
    ExchangeFrame firstHello = hello(first);
    int second = connectClient();
    ExchangeFrame secondHello = hello(second);
    EXPECT_EQ(secondHello.type, FRAME_HELLO);
    EXPECT_EQ(secondHello.word1, EXCHANGE_SIGNATURE);
    if (fault.acceptFailures > 0 || fault.acceptFailMs > 0) {
        EXPECT_EQ(firstHello.type, FRAME_HELLO);
    }
    std::string log;
    EXPECT_EQ(stop(log), 0) << log;
    EXPECT_NE(log.find(fault.logged), std::string::npos) << log;
    // A lasting accept failure rests the listener instead of trying again at once: a few tries in
    // its 600 ms, not thousands.
    size_t at = log.find("accepts ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(std::stoi(log.substr(at + 8)), 20) << log;
    close(first);
    close(second);
}

const Fault kFaults[] = {
    {"AcceptOutOfDescriptors", 0, 600, EMFILE, 0, 0, "nodeweaver: accept: Too many open files; trying again"},
    {"AcceptOutOfMemory", 1, 0, ENOBUFS, 0, 0, "nodeweaver: accepting again after 1 failed accepts"},
    {"HelloSendReset", 0, 0, 0, 1, ECONNRESET, "send to pid"},
};

INSTANTIATE_TEST_SUITE_P(Faults, ServerFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
