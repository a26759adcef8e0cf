// The tests' pair of IRC servers: a port picked free may be taken by another program before
// ngircd binds it, and the pair then comes up on other ports instead of failing the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/link/boards.h"

namespace {

TEST(IrcNetworkStart, APortTakenBeforeTheServerBindsIsPickedAgain) {
    if (access(linke2e::NGIRCD, X_OK) != 0) GTEST_SKIP() << "ngircd is not installed";
    gbe2e::TempDir tmp;
    linke2e::IrcNetwork net{tmp.path()};
    const int taken = net.a.port;
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(taken));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    net.start();
    EXPECT_NE(net.a.port, taken);
    EXPECT_EQ(net.b.peerPort, net.a.port);
    // The servers linked on their new ports: a client of a sees b among the links.
    linke2e::RawIrcClient client(net.a.port);
    client.send("NICK probe\r\nUSER probe 0 * :probe\r\n");
    ASSERT_TRUE(client.waitFor(" 001 ", gbe2e::Millis{30000})) << client.heard;
    const gbe2e::Millis across{30000};
    EXPECT_TRUE(gbe2e::waitUntil(
        [&] {
            client.send("LINKS\r\n");
            return client.waitFor("b.gbnet.test", gbe2e::Millis{500});
        },
        across))
        << client.heard;
    close(holder);
}

}  // namespace
