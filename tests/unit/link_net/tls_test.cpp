// TLS between the link and a server, whole handshakes in memory: a certificate made for the test
// (the openssl tool), trusted through the link's trust file or not at all.
#include "link/tls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using gblink::TlsSession;
using State = TlsSession::State;

class Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/gbnet-tls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=irc.test "
            "-addext subjectAltName=DNS:irc.test,IP:127.0.0.1 -keyout " +
            dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    static std::unique_ptr<TlsSession> server() {
        std::string error;
        auto s = TlsSession::server(dir + "/cert.pem", dir + "/key.pem", error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
    static std::unique_ptr<TlsSession> client(const std::string& host, const std::string& trust) {
        std::string error;
        auto c = TlsSession::client(host, trust, error);
        EXPECT_NE(c, nullptr) << error;
        return c;
    }
    // Moves bytes both ways until neither side has more.
    static void pump(TlsSession& a, TlsSession& b) {
        for (int i = 0; i < 20; ++i) {
            const std::string ab = a.takeBytes();
            const std::string ba = b.takeBytes();
            if (ab.empty() && ba.empty()) return;
            b.received(ab);
            a.received(ba);
        }
    }
    static std::string dir;
};
std::string Tls::dir;

TEST_F(Tls, TrustedServerByNameOrAddressCarriesTextBothWays) {
    for (const char* host : {"irc.test", "127.0.0.1"}) {
        auto s = server();
        auto c = client(host, dir + "/cert.pem");
        ASSERT_TRUE(s && c);
        c->send("NICK ALPHA\r\n");  // kept until the handshake is done
        pump(*c, *s);
        ASSERT_EQ(c->state(), State::Open) << host << ": " << c->error();
        EXPECT_EQ(s->takeText(), "NICK ALPHA\r\n") << host;
        s->send(std::string(20000, 'x') + "\r\n");  // more than one record
        pump(*c, *s);
        EXPECT_EQ(c->takeText(), std::string(20000, 'x') + "\r\n") << host;
    }
}

TEST_F(Tls, AnUntrustedOrMisnamedServerIsRefused) {
    struct Case {
        const char* host;
        bool trustFile;
    } cases[] = {
        {"irc.test", false},   // a self-signed certificate the system does not know
        {"other.test", true},  // trusted, but made out for another name
        {"127.0.0.2", true},   // or another address
    };
    for (const Case& k : cases) {
        auto s = server();
        auto c = client(k.host, k.trustFile ? dir + "/cert.pem" : "");
        ASSERT_TRUE(s && c);
        c->send("PASS secret\r\n");
        pump(*c, *s);
        EXPECT_EQ(c->state(), State::Failed) << k.host;
        EXPECT_NE(c->error().find("not trusted"), std::string::npos) << c->error();
        EXPECT_EQ(s->takeText(), "") << k.host;  // the password never went
    }
}

TEST_F(Tls, BrokenPeersAndSettingsFail) {
    std::string error;
    EXPECT_EQ(TlsSession::client("irc.test", dir + "/missing.pem", error), nullptr);
    EXPECT_NE(error.find("missing.pem"), std::string::npos) << error;

    auto c = client("irc.test", dir + "/cert.pem");
    c->received("this is no TLS server\r\n");
    EXPECT_EQ(c->state(), State::Failed);

    auto s = server();
    auto open = client("irc.test", dir + "/cert.pem");
    pump(*open, *s);
    ASSERT_EQ(open->state(), State::Open);
    open->received(std::string("\x17\x03\x03\x00\x05hello", 10));  // a record no key made
    EXPECT_EQ(open->state(), State::Failed);
}

}  // namespace
