// The link's TCP connection to its server: by address or by name, and a failed lookup.
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/syscalls.h"

namespace {

// The fixture listens on a loopback port and connects to it from the same thread. That works
// because the kernel completes a connection into the listen backlog before accept is called.
class TcpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves sin_port at 0, so the kernel picks a free port. getsockname
        // then reads the choice back, which keeps parallel runs from colliding.
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
    }
    void TearDown() override {
        // Puts back the real system calls, so the failing lookup installed by one test cannot
        // reach the next.
        resetSysCalls();
        close(listener);
    }
    // Connects, waits for the outcome, and passes a line to the server's side.
    void connectsAndCarries(const std::string& host) {
        const int fd = tcpConnectStart(host, port);
        ASSERT_GE(fd, 0) << host;
        // POLLOUT reports the end of the attempt, good or bad, so tcpConnectResult has to be asked
        // which it was.
        pollfd ready{fd, POLLOUT, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
        ASSERT_EQ(tcpConnectResult(fd), 0) << host;
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0) << "lines wait for the server's acknowledgement";
        const int served = accept(listener, nullptr, nullptr);
        ASSERT_GE(served, 0);
        EXPECT_EQ(tcpSend(fd, "PING x\r\n", 8), 8);
        char buffer[16] = {};
        EXPECT_EQ(read(served, buffer, sizeof buffer), 8);
        EXPECT_EQ(tcpReceive(fd, buffer, sizeof buffer), -2);  // nothing there yet
        close(served);
        // Closing the served side makes the socket readable with nothing to read. tcpReceive must
        // then give 0 for the end, distinct from the -2 for "nothing yet".
        pollfd gone{fd, POLLIN, 0};
        ASSERT_EQ(poll(&gone, 1, 10000), 1);
        EXPECT_EQ(tcpReceive(fd, buffer, sizeof buffer), 0);
        tcpClose(fd);
    }
    int listener = -1;
    int port = 0;
};

TEST_F(TcpClient, ReachesTheServerByAddressOrByName) {
    connectsAndCarries("127.0.0.1");
    connectsAndCarries("localhost");
}

TEST_F(TcpClient, NoAddressNoConnection) {
    EXPECT_EQ(tcpConnectStart("", port), -1);
    EXPECT_EQ(tcpConnectStart("127.0.0.1", 0), -1);
    // Ports are 16 bits wide, so 65535 is the last one. Cut to 16 bits, 65536 would turn into 0.
    EXPECT_EQ(tcpConnectStart("127.0.0.1", 65536), -1);
    SysCalls calls = realSysCalls();
    calls.getaddrinfo = [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; };
    setSysCalls(calls);
    EXPECT_EQ(tcpConnectStart("irc.example", port), -1);
    const int fd = tcpConnectStart("127.0.0.1", port);  // an address needs no lookup
    EXPECT_GE(fd, 0);
    tcpClose(fd);
}

}  // namespace
