// The link as a whole, through its public interface, in the trial mode (board texts in through a
// pipe, what the board is to show out through another) against a scripted IRC server on a
// loopback port: registration and joins, lines both ways, a closed connection healed, and a
// server that goes silent given up after the link's own PING found no answer.
#include "link/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace {

// The server's side: one accepted client at a time, its lines gathered, lines sent to it.
struct ScriptedServer {
    int listener = -1;
    int client = -1;
    int port = 0;
    std::string heard;  // everything the client sent on its current connection
    bool answersPings = false;
    size_t answered = 0;  // of heard, read for PINGs

    ScriptedServer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~ScriptedServer() {
        drop();
        close(listener);
    }
    // Takes a waiting connection and reads what there is; false when the client's side closed.
    bool pump() {
        if (client < 0) {
            client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (client >= 0) heard.clear();
        }
        if (client < 0) return true;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n > 0) {
                heard.append(buffer, size_t(n));
                for (size_t at; answersPings && (at = heard.find("PING :", answered)) != std::string::npos;) {
                    const size_t end = heard.find("\r\n", at);
                    if (end == std::string::npos) break;
                    send(":srv PONG srv :" + heard.substr(at + 6, end - at - 6) + "\r\n");
                    answered = end;
                }
                continue;
            }
            if (n == 0) {
                drop();
                return false;
            }
            return true;
        }
    }
    void send(const std::string& text) {
        ASSERT_EQ(write(client, text.data(), text.size()), ssize_t(text.size()));
    }
    void drop() {
        if (client >= 0) close(client);
        client = -1;
        heard.clear();
        answered = 0;
    }
    bool connected() const { return client >= 0; }
};

struct LinkTest : ::testing::Test {
    ScriptedServer server;
    int toLink[2] = {-1, -1};
    std::string shown;  // what the link wrote for the board
    FILE* output = nullptr;
    FILE* log = nullptr;
    char* logText = nullptr;
    size_t logSize = 0;
    std::unique_ptr<gblink::Link> link;

    gblink::Config config() {
        gblink::Config c;
        c.host = "127.0.0.1";
        c.port = server.port;
        c.board = "ALPHA";
        c.rooms = {{"PUBLIC", "#gb-public"}};
        c.peers = {"BETA"};
        return c;
    }
    void start(int64_t quietPingMs = 30000, int64_t answerWaitMs = 30000, int64_t heldMaxMs = 120000) {
        ASSERT_EQ(pipe2(toLink, O_CLOEXEC), 0);
        output = tmpfile();
        log = open_memstream(&logText, &logSize);
        gblink::Link::Options options;
        options.trial = true;
        options.input = toLink[0];
        options.output = output;
        options.log = log;
        options.quietPingMs = quietPingMs;
        options.answerWaitMs = answerWaitMs;
        options.confirmAfterMs = 100;
        options.heldMaxMs = heldMaxMs;
        link = std::make_unique<gblink::Link>(config(), options);
    }
    void TearDown() override {
        link.reset();
        for (int fd : toLink)
            if (fd >= 0) close(fd);
        if (output) fclose(output);
        if (log) fclose(log);
        free(logText);
    }
    std::string logged() {
        fflush(log);
        return std::string(logText, logSize);
    }
    std::string boardShown() {
        fflush(output);
        std::string text;
        rewind(output);
        for (int c; (c = fgetc(output)) != EOF;) text += char(c);
        return text;
    }
    void board(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(toLink[1], text.data(), text.size()), ssize_t(text.size()));
    }
    // Turns the link and the server until done() holds (a generous limit only against a hang).
    bool until(const std::function<bool()>& done, int64_t limitMs = 20000) {
        const uint64_t end = monotonicMs() + uint64_t(limitMs);
        while (monotonicMs() < end) {
            server.pump();
            if (done()) return true;
            if (!link->runOnce(10)) return done();
        }
        return done();
    }
    bool serverHeard(const std::string& text) {
        return until([&] { return server.heard.find(text) != std::string::npos; });
    }
    // The server takes the link in and has it join its channel.
    void welcome() {
        ASSERT_TRUE(serverHeard("NICK ALPHA\r\n"));
        server.send(":srv 001 ALPHA :hi\r\n");
        ASSERT_TRUE(serverHeard("JOIN #gb-public"));
        server.send(
            ":ALPHA!a@h JOIN #gb-public\r\n:srv 353 ALPHA = #gb-public :ALPHA BETA\r\n"
            ":srv 366 ALPHA #gb-public :end\r\n");
        ASSERT_TRUE(until([&] { return link->serverUp(); }));
    }
};

TEST_F(LinkTest, CarriesLinesBothWaysOnceInTheChannel) {
    start();
    welcome();
    board("say PUBLIC ANN hello there");
    EXPECT_TRUE(serverHeard("PRIVMSG #gb-public :<ANN> hello there\r\n"));
    server.send(
        ":BETA!b@h NOTICE #gb-public :GBNET HERE BOB\r\n:BETA!b@h PRIVMSG #gb-public :<BOB> hi ann\r\n");
    EXPECT_TRUE(until([&] {
        return boardShown().find("said PUBLIC BOB@BETA hi ann\n") != std::string::npos;
    })) << boardShown();
    board("who PUBLIC");
    EXPECT_TRUE(until([&] { return boardShown().find("who PUBLIC BOB@BETA") != std::string::npos; }))
        << boardShown();
}

TEST_F(LinkTest, AClosedConnectionIsToldOnceAndHealed) {
    start();
    welcome();
    server.drop();
    ASSERT_TRUE(until([&] { return !link->serverUp(); }));
    EXPECT_NE(logged().find("gbnet-link: lost 127.0.0.1 port " + std::to_string(server.port) +
                            ": the server closed the connection"),
              std::string::npos)
        << logged();
    welcome();
    const std::string shown = boardShown();
    EXPECT_EQ(shown.find("out-of-reach PUBLIC"), shown.rfind("out-of-reach PUBLIC")) << shown;
    EXPECT_NE(shown.find("out-of-reach PUBLIC"), std::string::npos) << shown;
    EXPECT_EQ(link->losses(), 1);
}

// A quiet server is asked for a sign of life; one that answers keeps the connection.
TEST_F(LinkTest, AQuietServerIsPingedAndItsAnswerKeepsTheConnection) {
    start(200, 60000);
    welcome();
    ASSERT_TRUE(serverHeard("PING :gbnet-"));
    server.heard.clear();
    server.send(":srv PONG srv :gbnet-1\r\n");
    // It asks again after the next quiet spell, on the same connection.
    ASSERT_TRUE(serverHeard("PING :gbnet-"));
    EXPECT_EQ(link->losses(), 0);
    EXPECT_TRUE(link->serverUp());
}

// No close and no packet: the unanswered PING ends the connection, told once, and the link
// comes back as after any loss.
TEST_F(LinkTest, ASilentServerIsGivenUpAfterItsPingGoesUnanswered) {
    start(200, 300);
    welcome();
    ASSERT_TRUE(serverHeard("PING :gbnet-"));
    ASSERT_TRUE(until([&] { return link->losses() == 1; }));
    EXPECT_FALSE(link->serverUp());
    EXPECT_NE(logged().find(": no answer from the server for "), std::string::npos) << logged();
    EXPECT_NE(boardShown().find("out-of-reach PUBLIC"), std::string::npos);
    // The old connection is closed by the link; a new one registers.
    server.drop();
    welcome();
    EXPECT_EQ(link->losses(), 1);
}

// Lines the server may not have had (sent and never confirmed by its PONG, or said while the
// connection was down) go again once the channel is joined again, oldest first, marked late;
// a confirmed line does not.
TEST_F(LinkTest, LinesNotSurelyDeliveredGoAgainLateOnceBack) {
    start(60000, 400);
    welcome();
    board("say PUBLIC ANN confirmed");
    ASSERT_TRUE(serverHeard("PRIVMSG #gb-public :<ANN> confirmed\r\n"));
    ASSERT_TRUE(serverHeard("PING :gbnet-1\r\n"));
    server.send(":srv PONG srv :gbnet-1\r\n");
    board("say PUBLIC ANN unconfirmed");
    ASSERT_TRUE(serverHeard("PRIVMSG #gb-public :<ANN> unconfirmed\r\n"));
    // The server goes silent: the PING after the line goes unanswered.
    ASSERT_TRUE(until([&] { return link->losses() == 1; }));
    board("say PUBLIC ANN while away");
    board("act PUBLIC ANN waves.");
    server.drop();
    server.answersPings = true;
    welcome();
    ASSERT_TRUE(
        serverHeard("\x01"
                    "ACTION ("))
        << server.heard;
    const std::string heard = server.heard;
    const size_t first = heard.find("PRIVMSG #gb-public :<ANN> (");
    ASSERT_NE(first, std::string::npos) << heard;
    EXPECT_NE(heard.find(" s late) unconfirmed\r\n", first), std::string::npos) << heard;
    EXPECT_LT(heard.find("unconfirmed"), heard.find("while away")) << heard;
    EXPECT_NE(heard.find(" s late) while away\r\n"), std::string::npos) << heard;
    EXPECT_NE(heard.find(" s late) ANN waves.\x01"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("confirmed\r\n"), heard.find("unconfirmed\r\n") + 2) << heard;
}

// Held too long, a line is not sent at all: the callers of its room are told it did not go.
TEST_F(LinkTest, LinesHeldTooLongAreToldAsNotSent) {
    start(60000, 60000, 200);
    welcome();
    server.drop();
    ASSERT_TRUE(until([&] { return link->losses() == 1; }));
    board("say PUBLIC ANN one");
    board("say PUBLIC ANN two");
    ASSERT_TRUE(until([&] {
        return boardShown().find("acted PUBLIC ALPHA 2 lines said here did not reach the other boards.\n") !=
               std::string::npos;
    })) << boardShown();
    welcome();
    board("say PUBLIC ANN three");
    ASSERT_TRUE(serverHeard("PRIVMSG #gb-public :<ANN> three\r\n"));
    EXPECT_EQ(server.heard.find("<ANN> one"), std::string::npos) << server.heard;
}

}  // namespace
