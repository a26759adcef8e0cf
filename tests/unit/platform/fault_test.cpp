// Faults injected through the system-call table where today's code decides what they mean: the
// caller's line failing is a hang-up; the exchange socket reset is a dropped connection that the
// client makes again on its own and registers on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/caller_line.h"
#include "platform/event_loop.h"
#include "platform/exchange.h"
#include "platform/exchange_protocol.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

// The descriptor the faults hit, and how.
int faultFd = -1;
int faultErrno = 0;

ssize_t failingWrite(int fd, const void* buf, size_t n) {
    if (fd == faultFd) {
        errno = faultErrno;
        return -1;
    }
    return realSysCalls().write(fd, buf, n);
}

// A socket line is written with send(): the same fault there.
ssize_t failingSend(int fd, const void* buf, size_t n, int flags) {
    if (fd == faultFd) {
        errno = faultErrno;
        return -1;
    }
    return realSysCalls().send(fd, buf, n, flags);
}

ssize_t failingRead(int fd, void* buf, size_t n) {
    if (fd == faultFd) {
        errno = faultErrno;
        return -1;
    }
    return realSysCalls().read(fd, buf, n);
}

ssize_t failingRecv(int fd, void* buf, size_t n, int flags) {
    if (fd == faultFd) {
        errno = faultErrno;
        return -1;
    }
    return realSysCalls().recv(fd, buf, n, flags);
}

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("GBNET_FOSSIL");
        resetSysCalls();
        alarm(60);
    }
    void TearDown() override {
        alarm(0);
        resetSysCalls();
        closePort();
        exchangeDisconnect();
        unsetenv("GBNET_COM1");
    }
};

TEST_F(FaultTest, AFailingLineIsAHangUp) {
    struct Case {
        const char* what;
        bool onWrite;
        int error;
    };
    const Case cases[] = {
        {"write EIO", true, EIO},
        {"write EPIPE", true, EPIPE},
        {"read EIO", false, EIO},
        {"read ECONNRESET", false, ECONNRESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        setenv("GBNET_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
        ASSERT_TRUE(openPort(0));
        EXPECT_FALSE(carrierLost(true));
        EXPECT_EQ(waitForInput(0, false), IDLE_TIMEOUT);  // the wait has seen the line up

        faultFd = sv[0];
        faultErrno = c.error;
        SysCalls calls = realSysCalls();
        if (c.onWrite) {
            calls.write = failingWrite;
            calls.send = failingSend;
        } else {
            calls.read = failingRead;
        }
        setSysCalls(calls);
        if (c.onWrite) {
            sendString("hello");
            lineFlush();
        } else {
            ASSERT_EQ(write(sv[1], "x", 1), 1);
        }
        // Reported once as news of the line, then the line is down for good.
        EXPECT_EQ(waitForInput(20000, false), IDLE_LINE);
        EXPECT_TRUE(carrierLost(true));
        EXPECT_EQ(lineFd(), -1);
        EXPECT_EQ(receiveByte(), 0);
        sendString("dropped");  // neither written nor blocking
        lineFlush();
        EXPECT_EQ(waitForInput(20, false), IDLE_TIMEOUT);
        resetSysCalls();

        char got[16];
        EXPECT_EQ(recv(sv[1], got, sizeof got, MSG_DONTWAIT), -1);  // nothing reached the caller
        closePort();
        close(sv[0]);
        close(sv[1]);
    }
}

std::atomic<int> pollsSeen{0};
int countingPoll(struct pollfd* fds, nfds_t n, int timeoutMs) {
    ++pollsSeen;
    return realSysCalls().poll(fds, n, timeoutMs);
}

// A line is written at once (no poll for room first); only a full one is waited for, and then
// everything still arrives. A socket takes the no-wait flag per call; a terminal is written
// through a description of the door's own, and the inherited one stays blocking (the BBS shares it).
TEST_F(FaultTest, ALineIsWrittenAtOnceAndWaitedForOnlyWhenFull) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "pseudo-terminal" : "socket");
        int ours = -1, far = -1;
        if (terminal) {
            termios raw{};
            cfmakeraw(&raw);
            ASSERT_EQ(openpty(&far, &ours, nullptr, &raw, nullptr), 0);
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            ours = sv[0];
            far = sv[1];
        }
        setenv("GBNET_COM1", ("fd:" + std::to_string(ours)).c_str(), 1);
        ASSERT_TRUE(openPort(0));
        SysCalls calls = realSysCalls();
        calls.poll = countingPoll;
        setSysCalls(calls);
        pollsSeen = 0;
        sendString("hello");
        lineFlush();
        EXPECT_EQ(pollsSeen, 0);
        char got[4096];
        ASSERT_EQ(read(far, got, sizeof got), 5);
        EXPECT_EQ(fcntl(ours, F_GETFL) & O_NONBLOCK, 0) << "the inherited description is left as it was";

        // Far more than the line holds: the reader starts once the writer has had to wait for room,
        // and takes it all, in order.
        std::string big;
        for (size_t i = 0; i < 1000000; ++i) big.push_back(char('a' + i % 26));
        std::thread reader([&] {
            while (pollsSeen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::string seen;
            while (seen.size() < big.size()) {
                ssize_t n = read(far, got, sizeof got);
                if (n <= 0) break;
                seen.append(got, size_t(n));
            }
            EXPECT_TRUE(seen == big) << seen.size() << " bytes of " << big.size();
        });
        for (size_t at = 0; at < big.size(); at += 1000) {
            sendString(big.substr(at, 1000).c_str());
            lineFlush();
        }
        reader.join();
        resetSysCalls();
        closePort();
        close(ours);
        close(far);
    }
}

// A false service: answers each connection with its hello and records the register frames.
class FalseService {
  public:
    explicit FalseService(const std::string& dir) : path_(dir + "/int-7a") {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~FalseService() {
        close(listener_);
        unlink(path_.c_str());
    }
    // Accepts one connection, says hello and returns the node of the first frame it gets when that
    // is a register frame (-1 otherwise, or when the client goes away).
    // The hello goes out in pieces of these sizes, a moment apart (one piece: whole).
    int serveOne(std::vector<size_t> pieces = {EXCHANGE_FRAME_SIZE}) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return -1;
        ExchangeFrame hello;
        hello.type = FRAME_HELLO;
        hello.word1 = EXCHANGE_SIGNATURE;
        hello.word2 = EXCHANGE_VERSION_MAJOR | EXCHANGE_VERSION_MINOR << 8;
        hello.word3 = EXCHANGE_WINDOW;
        uint8_t frame[EXCHANGE_FRAME_SIZE];
        encodeFrame(hello, frame);
        int node = -1;
        size_t written = 0;
        for (size_t piece : pieces) {
            if (written > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (write(fd, frame + written, piece) != static_cast<ssize_t>(piece)) break;
            written += piece;
        }
        if (written == sizeof frame) {
            size_t got = 0;
            while (got < sizeof frame) {
                ssize_t n = read(fd, frame + got, sizeof frame - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            ExchangeFrame first = decodeFrame(frame);
            if (got == sizeof frame && first.type == FRAME_REGISTER) node = first.word1;
        }
        connections_.push_back(fd);  // kept open: the client decides when a connection ends
        return node;
    }
    void closeAll() {
        for (int fd : connections_) close(fd);
        connections_.clear();
    }

  private:
    std::string path_;
    int listener_ = -1;
    std::vector<int> connections_;
};

TEST_F(FaultTest, AResetExchangeSocketIsDroppedAndMadeAgain) {
    char dir[] = "/tmp/gbfaultXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("NODEWEAVER_DIR", dir, 1);
    {
        FalseService service(dir);
        int firstNode = 0, secondNode = 0;
        std::thread server([&] {
            firstNode = service.serveOne();
            secondNode = service.serveOne();
        });

        ExchangeHello hello = {};
        ASSERT_TRUE(exchangeConnect(0x7a, hello));
        EXPECT_EQ(hello.signature, EXCHANGE_SIGNATURE);
        exchangeRegister(3);
        int before = exchangeFd();
        ASSERT_GE(before, 0);

        // The service's socket reset under the client's poll.
        faultFd = before;
        faultErrno = ECONNRESET;
        SysCalls calls = realSysCalls();
        calls.recv = failingRecv;
        setSysCalls(calls);
        ExchangeEvent event;
        EXPECT_FALSE(exchangePoll(event));
        EXPECT_EQ(exchangeFd(), -1);
        resetSysCalls();

        // Reconnecting happens from the calls the door makes anyway, at its own pace.
        for (int i = 0; i < 400 && exchangeFd() < 0; ++i) {
            loopSleepMs(25);
            exchangePoll(event);
        }
        EXPECT_GE(exchangeFd(), 0);
        server.join();
        EXPECT_EQ(firstNode, 3);
        EXPECT_EQ(secondNode, 3);  // registered again on its own
        exchangeDisconnect();
        service.closeAll();
    }
    unsetenv("NODEWEAVER_DIR");
    rmdir(dir);
}

// The hello is read in one read when it is there whole, and put together soundly when it comes
// in pieces.
int helloRecvs = 0;
ssize_t countingRecv(int fd, void* buf, size_t n, int flags) {
    ssize_t got = realSysCalls().recv(fd, buf, n, flags);
    if (got > 0) ++helloRecvs;  // reads that took bytes
    return got;
}

TEST_F(FaultTest, TheHelloInOneReadOrInPieces) {
    char dir[] = "/tmp/gbfaultXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("NODEWEAVER_DIR", dir, 1);
    const std::vector<std::vector<size_t>> cases = {{8}, {3, 5}, {1, 1, 1, 1, 1, 1, 1, 1}};
    for (const auto& pieces : cases) {
        SCOPED_TRACE(pieces.size());
        FalseService service(dir);
        int node = 0;
        std::thread server([&] { node = service.serveOne(pieces); });
        helloRecvs = 0;
        SysCalls calls = realSysCalls();
        calls.recv = countingRecv;
        setSysCalls(calls);
        ExchangeHello hello = {};
        bool connected = exchangeConnect(0x7a, hello);
        const int recvs = helloRecvs;
        resetSysCalls();
        EXPECT_TRUE(connected);
        EXPECT_EQ(hello.signature, EXCHANGE_SIGNATURE);
        EXPECT_EQ(hello.major, EXCHANGE_VERSION_MAJOR);
        EXPECT_EQ(hello.minor, EXCHANGE_VERSION_MINOR);
        if (pieces.size() == 1) {
            EXPECT_EQ(recvs, 1);
        } else {
            EXPECT_LE(recvs, static_cast<int>(pieces.size()));
        }
        exchangeRegister(4);
        server.join();
        EXPECT_EQ(node, 4);
        exchangeDisconnect();
        service.closeAll();
    }
    unsetenv("NODEWEAVER_DIR");
    rmdir(dir);
}

}  // namespace
