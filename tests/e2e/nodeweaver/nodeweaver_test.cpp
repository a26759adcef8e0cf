// End-to-end tests of the real nodeweaver process, with raw socket clients and the
// platform exchange client, each test in its own socket directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exchange.h"
#include "platform/exchange_protocol.h"
#include "platform/wait.h"

namespace {

constexpr size_t QUEUE_LIMIT = 4096;  // the daemon's bound per node
constexpr int TIMEOUT_MS = 10000;     // only against hanging

long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/nwtest-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One nodeweaver process with its own socket directory and log.
struct Daemon {
    std::string dir;
    std::string log;
    pid_t pid = -1;

    Daemon(const std::string& socketDir, const std::string& logFile) : dir(socketDir), log(logFile) {}
    ~Daemon() { stop(); }

    std::string socketPath(uint8_t interrupt = 0x66) const {
        char name[16];
        snprintf(name, sizeof name, "/int-%x", interrupt);
        return dir + name;
    }

    // Starts the daemon; waits until its socket answers. Returns false when it exited.
    bool start(std::vector<std::string> args = {}) {
        pid = spawn(args);
        long deadline = nowMs() + TIMEOUT_MS;
        while (nowMs() < deadline) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            if (answers()) return true;
            pause(10);
        }
        return false;
    }

    pid_t spawn(const std::vector<std::string>& args) const {
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // no daemon outlives a crashed test
            setenv("NODEWEAVER_DIR", dir.c_str(), 1);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 2);
            std::string program = std::string(GBNET_BIN_DIR) + "/nodeweaver";
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return child;
    }

    bool answers() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    // SIGTERM and wait; returns the exit status, -1 when not running.
    int stop() {
        if (pid < 0) return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool waitForLog(const std::string& text) const {
        long deadline = nowMs() + TIMEOUT_MS;
        while (nowMs() < deadline) {
            if (readFile(log).find(text) != std::string::npos) return true;
            pause(10);
        }
        return false;
    }
};

// A client speaking the wire format directly; several of them share one test process.
struct RawClient {
    int fd = -1;
    ExchangeFrame hello;
    uint16_t taken = 0;
    std::vector<ExchangeFrame> replies;  // registration answers, oldest first

    ~RawClient() { closeNow(); }

    bool open(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        return readFrame(hello) && hello.type == FRAME_HELLO;
    }

    void closeNow() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    void put(uint8_t type, uint8_t byte, uint16_t word1, uint16_t word2 = 0, uint16_t word3 = 0) {
        ExchangeFrame frame;
        frame.type = type;
        frame.byte = byte;
        frame.word1 = word1;
        frame.word2 = word2;
        frame.word3 = word3;
        uint8_t bytes[EXCHANGE_FRAME_SIZE];
        encodeFrame(frame, bytes);
        ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    }

    void registerNode(uint8_t node) { put(FRAME_REGISTER, 0, node); }
    void send(uint8_t code, uint8_t target, uint8_t fromNode) {
        put(FRAME_SEND, code, static_cast<uint16_t>(target << 8 | fromNode));
    }

    bool readFrame(ExchangeFrame& frame) {
        uint8_t bytes[EXCHANGE_FRAME_SIZE];
        size_t have = 0;
        long deadline = nowMs() + TIMEOUT_MS;
        while (have < sizeof bytes) {
            pollfd pfd = {fd, POLLIN, 0};
            long left = deadline - nowMs();
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
            ssize_t n = read(fd, bytes + have, sizeof bytes - have);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
        frame = decodeFrame(bytes);
        if (frame.type == FRAME_EVENT && ++taken >= 16) {
            put(FRAME_CREDIT, 0, taken);
            taken = 0;
        }
        return true;
    }

    // Asks for the information of `node` and collects the events that come before the
    // answer: everything deliverable to this client when the service read the request.
    std::vector<ExchangeFrame> eventsUntilInfo(uint8_t node, uint16_t* syncErrors = nullptr,
                                               uint16_t* word1 = nullptr) {
        put(FRAME_INFO, 0, node);
        std::vector<ExchangeFrame> events;
        ExchangeFrame frame;
        while (readFrame(frame)) {
            if (frame.type == FRAME_INFO_REPLY) {
                if (syncErrors) *syncErrors = frame.word2;
                if (word1) *word1 = frame.word1;
                return events;
            }
            if (frame.type == FRAME_REGISTER_REPLY)
                replies.push_back(frame);
            else
                events.push_back(frame);
        }
        ADD_FAILURE() << "no information reply";
        return events;
    }

    // Reads `count` events (other frames are skipped).
    std::vector<ExchangeFrame> events(size_t count) {
        std::vector<ExchangeFrame> events;
        ExchangeFrame frame;
        while (events.size() < count && readFrame(frame))
            if (frame.type == FRAME_EVENT) events.push_back(frame);
        EXPECT_EQ(events.size(), count);
        return events;
    }

    // Returns once every frame this client sent before has been handled by the service.
    void barrier() { eventsUntilInfo(0); }

    // Registers and reads the service's answer: REGISTER_ACCEPTED, _HELD or _BAD_NODE
    // (-1 when none came).
    int registerAndAnswer(uint16_t node) {
        put(FRAME_REGISTER, 0, node);
        barrier();
        if (replies.empty()) return -1;
        ExchangeFrame reply = replies.back();
        replies.clear();
        EXPECT_EQ(reply.word1, node);
        return reply.byte;
    }

    // True once the service has closed the connection (anything it sent before is skipped).
    bool closedByService() {
        long deadline = nowMs() + TIMEOUT_MS;
        for (;;) {
            pollfd pfd = {fd, POLLIN, 0};
            long left = deadline - nowMs();
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
            uint8_t bytes[256];
            ssize_t n = read(fd, bytes, sizeof bytes);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }
};

class NodeweaverTest : public ::testing::Test {
  protected:
    TempDir temp;
    std::string socketDir = temp.path + "/sock";
    Daemon daemon{socketDir, temp.path + "/nodeweaver.log"};

    void SetUp() override {
        setenv("NODEWEAVER_DIR", socketDir.c_str(), 1);
        ASSERT_TRUE(daemon.start()) << readFile(daemon.log);
    }
    void TearDown() override { exchangeDisconnect(); }

    void openRegistered(RawClient& client, uint8_t node) {
        ASSERT_TRUE(client.open(daemon.socketPath()));
        if (node) {
            ASSERT_EQ(client.registerAndAnswer(node), REGISTER_ACCEPTED) << "node " << int(node);
        }
    }
};

uint16_t word(uint8_t target, uint8_t fromNode) { return static_cast<uint16_t>(target << 8 | fromNode); }

// Polls through the client API until an event comes or the time runs out.
bool pollApi(ExchangeEvent& event, int timeoutMs) {
    long deadline = nowMs() + timeoutMs;
    do {
        if (exchangePoll(event)) return true;
        pollfd pfd = {exchangeFd(), POLLIN, 0};
        if (pfd.fd >= 0)
            poll(&pfd, 1, 20);
        else
            pause(20);
    } while (nowMs() < deadline);
    return false;
}

// Drives the client through the API until its link is `want`; every other state seen on
// the way is noted in `seen`.
bool waitForLink(ExchangeLink want, std::vector<ExchangeLink>* seen = nullptr, int timeoutMs = TIMEOUT_MS) {
    long deadline = nowMs() + timeoutMs;
    ExchangeEvent event;
    for (;;) {
        exchangePoll(event);
        ExchangeLink link = exchangeLink();
        if (link == want) return true;
        if (seen && (seen->empty() || seen->back() != link)) seen->push_back(link);
        if (nowMs() >= deadline) return false;
        pollfd pfd = {exchangeFd(), POLLIN, 0};
        if (pfd.fd >= 0)
            poll(&pfd, 1, 20);
        else
            pause(20);
    }
}

TEST_F(NodeweaverTest, DeliversOnceInOrderToEveryOtherNodeNeverToSender) {
    RawClient clients[5];
    for (uint8_t node = 1; node <= 4; ++node) openRegistered(clients[node], node);
    EXPECT_EQ(clients[1].hello.word1, EXCHANGE_SIGNATURE);

    for (int i = 0; i < 100; ++i) {
        clients[1].send(static_cast<uint8_t>(0x20 + i), 1, 1);
        if (i % 5 == 0) clients[3].send(static_cast<uint8_t>(0xC8 + i / 5), 0x82, 0x83);
    }
    std::vector<ExchangeFrame> early[5];
    early[1] = clients[1].eventsUntilInfo(0);  // all sends handled; keep what came meanwhile
    early[3] = clients[3].eventsUntilInfo(0);

    for (uint8_t node = 1; node <= 4; ++node) {
        std::vector<ExchangeFrame> events = early[node];
        size_t expected = (node == 1 ? 0 : 100) + (node == 3 ? 0 : 20);
        ASSERT_LE(events.size(), expected);
        for (const ExchangeFrame& e : clients[node].events(expected - events.size())) events.push_back(e);
        EXPECT_TRUE(clients[node].eventsUntilInfo(0).empty()) << "more than once to node " << int(node);
        std::vector<ExchangeFrame> from1, from3;
        for (const ExchangeFrame& e : events) ((e.word1 & 0x7F) == 1 ? from1 : from3).push_back(e);
        EXPECT_EQ(from1.size(), node == 1 ? 0u : 100u) << "node " << int(node);
        EXPECT_EQ(from3.size(), node == 3 ? 0u : 20u) << "node " << int(node);
        for (size_t i = 0; i < from1.size(); ++i) {
            EXPECT_EQ(from1[i].byte, 0x20 + i);
            EXPECT_EQ(from1[i].word1, word(1, 1));
        }
        for (size_t i = 0; i < from3.size(); ++i) {
            EXPECT_EQ(from3[i].byte, 0xC8 + i);
            EXPECT_EQ(from3[i].word1, word(0x82, 0x83));
        }
    }
}

TEST_F(NodeweaverTest, RefusesForeignSendersAndBadNodeNumbers) {
    RawClient receiver, sender, unregistered, badNode;
    openRegistered(receiver, 1);
    openRegistered(sender, 2);
    openRegistered(unregistered, 0);
    openRegistered(badNode, 0);
    for (unsigned node : {0u, 50u, 300u})
        EXPECT_EQ(badNode.registerAndAnswer(static_cast<uint16_t>(node)), REGISTER_BAD_NODE) << node;

    struct Case {
        uint8_t fromNode;
        bool delivered;
    };
    const Case cases[] = {{0, true},     {2, true},     {0x82, true}, {3, false},
                          {0x80, false}, {0x83, false}, {1, false}};
    for (const Case& c : cases) sender.send('a', 1, c.fromNode);
    unregistered.send('u', 1, 0);
    badNode.send('b', 1, 0);
    sender.barrier();
    unregistered.barrier();
    badNode.barrier();

    std::vector<ExchangeFrame> events = receiver.eventsUntilInfo(0);
    std::vector<uint8_t> got, expected;
    for (const ExchangeFrame& e : events) got.push_back(static_cast<uint8_t>(e.word1 & 0xFF));
    for (const Case& c : cases)
        if (c.delivered) expected.push_back(c.fromNode);
    EXPECT_EQ(got, expected);

    std::string log = readFile(daemon.log);
    std::string pid = "from pid " + std::to_string(getpid());
    EXPECT_NE(log.find("refused send with fromNode 3 " + pid + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("refused send with fromNode 128 " + pid + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("refused node number 50 " + pid + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("refused node number 0 " + pid + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("refused send before register"), std::string::npos) << log;
}

// The attack: another connection of the same user registers a node that a running door
// holds. It is refused and told so; the door keeps receiving everything.
TEST_F(NodeweaverTest, AHeldNodeIsRefusedNeverTakenOver) {
    RawClient sender, holder, intruder;
    openRegistered(sender, 1);
    openRegistered(holder, 5);
    ASSERT_TRUE(intruder.open(daemon.socketPath()));
    EXPECT_EQ(intruder.registerAndAnswer(5), REGISTER_HELD);
    sender.send('x', 0, 1);
    intruder.send('y', 0, 5);  // not node 5: refused
    sender.barrier();
    intruder.barrier();

    std::vector<ExchangeFrame> toHolder = holder.eventsUntilInfo(0);
    ASSERT_EQ(toHolder.size(), 1u);
    EXPECT_EQ(toHolder[0].byte, 'x');
    EXPECT_TRUE(intruder.eventsUntilInfo(0).empty());
    EXPECT_TRUE(sender.eventsUntilInfo(0).empty());
    std::string log = readFile(daemon.log);
    EXPECT_NE(log.find("refused registration of held node 5 from pid " + std::to_string(getpid())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("taken over"), std::string::npos) << log;

    // Once the holder's connection is closed the node is free at once, even before the
    // service has read the close: a door whose connection was closed registers again.
    holder.closeNow();
    EXPECT_EQ(intruder.registerAndAnswer(5), REGISTER_ACCEPTED);
    sender.send('z', 0, 1);
    sender.barrier();
    std::vector<ExchangeFrame> toNew = intruder.eventsUntilInfo(0);
    ASSERT_EQ(toNew.size(), 1u);
    EXPECT_EQ(toNew[0].byte, 'z');
}

// An unregistered connection, refused or idle, is closed after the grace (-G, seconds);
// a registered one is never closed for that.
TEST_F(NodeweaverTest, AConnectionThatDoesNotRegisterIsClosedAfterTheGrace) {
    daemon.stop();
    ASSERT_TRUE(daemon.start({"-G1"})) << readFile(daemon.log);
    RawClient registered, peer, idle, refused;
    openRegistered(registered, 1);  // both registered before the others exist
    openRegistered(peer, 2);
    ASSERT_TRUE(idle.open(daemon.socketPath()));
    ASSERT_TRUE(refused.open(daemon.socketPath()));
    refused.registerNode(1);  // held: refused (whether before or after its grace ran out)

    EXPECT_TRUE(idle.closedByService());
    EXPECT_TRUE(refused.closedByService());
    EXPECT_TRUE(daemon.waitForLog("closed connection of pid " + std::to_string(getpid()) +
                                  ": not registered within 1 s\n"))
        << readFile(daemon.log);
    peer.send('a', 0, 2);
    peer.barrier();  // the registered ones are still served
    std::vector<ExchangeFrame> got = registered.eventsUntilInfo(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].byte, 'a');
}

// The attack: a thousand idle connections of the same user. Registered nodes keep their
// connections, and a door coming later still gets a connection and registers.
TEST_F(NodeweaverTest, AThousandIdleConnectionsLockNoDoorOut) {
    rlimit files = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 1200 && files.rlim_max >= 1200) {
        files.rlim_cur = 1200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 1200) GTEST_SKIP() << "needs 1200 descriptors";

    RawClient early;
    openRegistered(early, 1);
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", daemon.socketPath().c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        idle.push_back(fd);
    }

    ExchangeHello hello = {};
    ASSERT_TRUE(exchangeConnect(0x66, hello)) << readFile(daemon.log);
    ExchangeEvent event;
    exchangeRegister(2);
    RawClient late;
    openRegistered(late, 3);
    early.send('k', 0, 1);
    ASSERT_TRUE(pollApi(event, TIMEOUT_MS)) << readFile(daemon.log);
    EXPECT_EQ(event.code, 'k');
    EXPECT_EQ(exchangeLink(), ExchangeLink::Up);
    std::vector<ExchangeFrame> toLate = late.eventsUntilInfo(0);
    ASSERT_EQ(toLate.size(), 1u);
    EXPECT_EQ(toLate[0].byte, 'k');
    EXPECT_TRUE(daemon.waitForLog("idle connections closed to make room"));
    for (int fd : idle) close(fd);
}

TEST_F(NodeweaverTest, ClosedConnectionUnregisters) {
    RawClient sender, leaving;
    openRegistered(sender, 1);
    openRegistered(leaving, 5);
    leaving.closeNow();
    ASSERT_TRUE(daemon.waitForLog("node 5 closed without a leave"));

    for (size_t i = 0; i < QUEUE_LIMIT + EXCHANGE_WINDOW + 100; ++i) sender.send('z', 0, 1);
    uint16_t syncErrors = 1;
    sender.eventsUntilInfo(5, &syncErrors);
    EXPECT_EQ(syncErrors, 0);  // nothing was queued for node 5

    RawClient returning;
    openRegistered(returning, 5);
    EXPECT_TRUE(returning.eventsUntilInfo(0).empty());
}

// A node whose connection closes without the door's leave is told to every other node, after
// what it sent; a node that left cleanly is not; a node started again at once is told as gone
// before its new connection's events.
TEST_F(NodeweaverTest, ANodeGoneWithoutALeaveIsToldToTheOthers) {
    RawClient watcher, killed, clean;
    openRegistered(watcher, 1);
    openRegistered(killed, 2);
    openRegistered(clean, 3);
    killed.send('a', 0, 2);
    killed.send('b', 0, 2);
    killed.barrier();
    killed.closeNow();
    ASSERT_TRUE(daemon.waitForLog("node 2 closed without a leave (pid "));
    ASSERT_TRUE(daemon.waitForLog("), 2 other nodes told"));
    EXPECT_EQ(readFile(daemon.log).find("node 2 left"), std::string::npos) << "one line, not a leave as well";
    std::vector<ExchangeFrame> seen = watcher.eventsUntilInfo(0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, FRAME_EVENT);
    EXPECT_EQ(seen[0].byte, 'a');
    EXPECT_EQ(seen[1].byte, 'b');
    EXPECT_EQ(seen[2].type, FRAME_NODE_GONE);
    EXPECT_EQ(seen[2].word1, 2);

    // A clean exit: the leave, then the close; nobody is told.
    clean.put(FRAME_LEAVE, 0, 3);
    clean.barrier();
    clean.closeNow();
    ASSERT_TRUE(daemon.waitForLog("node 3 left"));
    watcher.put(FRAME_LEAVE, 0, 9);  // not its node: refused, and it keeps node 1
    ASSERT_TRUE(daemon.waitForLog("refused leave of node 9"));
    seen = watcher.eventsUntilInfo(0);
    for (const ExchangeFrame& f : seen) EXPECT_NE(f.type, FRAME_NODE_GONE) << "node " << f.word1;
    EXPECT_EQ(readFile(daemon.log).find("node 3 closed without a leave"), std::string::npos);

    // Killed and started again before the service saw the close: gone first, then the newcomer.
    RawClient first, again;
    openRegistered(first, 4);
    seen = watcher.eventsUntilInfo(0);
    first.closeNow();
    openRegistered(again, 4);
    again.send('n', 0, 4);
    again.barrier();
    seen = watcher.eventsUntilInfo(0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, FRAME_NODE_GONE);
    EXPECT_EQ(seen[0].word1, 4);
    EXPECT_EQ(seen[1].type, FRAME_EVENT);
    EXPECT_EQ(seen[1].byte, 'n');

    // The service's own stop tells nobody: every connection goes at once.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(readFile(daemon.log).find("node 1 closed without a leave"), std::string::npos);
}

TEST_F(NodeweaverTest, FullQueueDropsNewestAndCountsSyncErrorsWithoutStallingOthers) {
    RawClient sender, sleeper, reader;
    openRegistered(sender, 1);
    openRegistered(sleeper, 2);
    openRegistered(reader, 3);

    const size_t overflow = 500;
    const size_t total = QUEUE_LIMIT + EXCHANGE_WINDOW + overflow;
    auto sequenceEvent = [](size_t i) { return std::pair<uint8_t, uint8_t>(i & 0xFF, (i >> 8) & 0x7F); };
    std::atomic<size_t> readCount = 0;
    std::atomic<bool> readerFailed = false;
    std::thread readerThread([&] {
        for (size_t i = 0; i < total; ++i) {
            ExchangeFrame frame;
            auto [code, target] = sequenceEvent(i);
            if (!reader.readFrame(frame) || frame.byte != code || frame.word1 != word(target, 1)) {
                ADD_FAILURE() << "node 3 lost event " << i;
                readerFailed = true;
                return;
            }
            readCount = i + 1;
        }
    });
    for (size_t i = 0; i < total; ++i) {
        // Node 3 keeps up, however slowly this machine runs it; node 2 never reads.
        while (i >= readCount + 1000 && !readerFailed) pause(1);
        auto [code, target] = sequenceEvent(i);
        sender.send(code, target, 1);
    }
    readerThread.join();  // node 3 got everything while node 2 slept

    uint16_t errors2 = 0, errors3 = 1, errorsAll = 0;
    // The sender was told, once, that its events no longer reach node 2.
    const std::vector<ExchangeFrame> told = sender.eventsUntilInfo(2, &errors2);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].type, FRAME_UNDELIVERED);
    EXPECT_EQ(told[0].word1, 2);
    sender.eventsUntilInfo(3, &errors3);
    sender.eventsUntilInfo(0, &errorsAll);
    EXPECT_EQ(errors2, overflow);
    EXPECT_EQ(errors3, 0);
    EXPECT_EQ(errorsAll, overflow);

    // The sleeper wakes up: the oldest events, in order, then the gap.
    for (size_t i = 0; i < QUEUE_LIMIT + EXCHANGE_WINDOW; ++i) {
        ExchangeFrame frame;
        ASSERT_TRUE(sleeper.readFrame(frame)) << i;
        auto [code, target] = sequenceEvent(i);
        ASSERT_EQ(frame.type, FRAME_EVENT);
        ASSERT_EQ(frame.byte, code) << i;
        ASSERT_EQ(frame.word1, word(target, 1)) << i;
    }
    sender.send('!', 0, 1);
    sender.barrier();
    // Caught up, it hears how many were dropped for it, before what comes next.
    std::vector<ExchangeFrame> rest = sleeper.eventsUntilInfo(2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].type, FRAME_LOST);
    EXPECT_EQ(rest[0].word1, overflow);
    EXPECT_EQ(rest[1].byte, '!');
}

TEST_F(NodeweaverTest, ConnectionOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    pid_t child = fork();
    if (child == 0) {
        // Another user for the service's peer check, root for the path lookup.
        if (seteuid(65534) != 0) _exit(3);
        setfsuid(0);
        RawClient intruder;
        _exit(intruder.open(daemon.socketPath()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got a hello";
    EXPECT_TRUE(daemon.waitForLog("refused connection of uid 65534 from pid " + std::to_string(child) + "\n"))
        << readFile(daemon.log);

    RawClient ours;  // our own user is still served
    EXPECT_TRUE(ours.open(daemon.socketPath()));
}

TEST(NodeweaverClient, AServiceOfAnotherUserIsNoService) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir temp;
    ASSERT_EQ(chmod(temp.path.c_str(), 0711), 0);  // the other user passes through
    std::string dir = temp.path + "/sock";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t impostor = fork();
    if (impostor == 0) {
        // Another user listening in the service's place, with a perfect hello.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s/int-66", dir.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
            _exit(4);
        char go = 1;
        if (write(ready[1], &go, 1) != 1) _exit(5);
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) _exit(6);
            ExchangeFrame hello;
            hello.type = FRAME_HELLO;
            hello.word1 = EXCHANGE_SIGNATURE;
            hello.word2 = EXCHANGE_VERSION_MAJOR;
            hello.word3 = EXCHANGE_WINDOW;
            uint8_t bytes[EXCHANGE_FRAME_SIZE];
            encodeFrame(hello, bytes);
            if (write(c, bytes, sizeof bytes) < 0) _exit(7);
        }
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1) << "the other user could not listen";
    close(ready[0]);
    setenv("NODEWEAVER_DIR", dir.c_str(), 1);
    ExchangeHello hello = {};
    EXPECT_FALSE(exchangeConnect(0x66, hello));
    EXPECT_EQ(exchangeFd(), -1);
    kill(impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
}

TEST_F(NodeweaverTest, ClientApiPollInfoAndPendingEvents) {
    ExchangeHello hello = {};
    ASSERT_TRUE(exchangeConnect(0x66, hello));
    EXPECT_EQ(hello.signature, EXCHANGE_SIGNATURE);
    EXPECT_EQ(hello.major, EXCHANGE_VERSION_MAJOR);
    EXPECT_EQ(hello.minor, EXCHANGE_VERSION_MINOR);
    exchangeRegister(3);

    RawClient other;
    openRegistered(other, 7);
    const ExchangeInfo info = exchangeInfo(3);  // also proves node 3 is registered
    EXPECT_EQ(info.nodes, EXCHANGE_MAX_NODE);
    EXPECT_EQ(info.environment, EXCHANGE_ENVIRONMENT);
    EXPECT_EQ(info.syncErrors, 0);
    EXPECT_FALSE(exchangePending());
    ExchangeEvent event;
    EXPECT_FALSE(exchangePoll(event));

    // The socket wakes the door's idle wait when an event arrives, unless it is told not to
    // watch it.
    EXPECT_EQ(waitForInput(20, true), IDLE_TIMEOUT);
    other.send(0xC9, 0x83, 7);
    other.barrier();
    EXPECT_EQ(waitForInput(20, false), IDLE_TIMEOUT);
    ASSERT_EQ(waitForInput(TIMEOUT_MS, true), IDLE_EXCHANGE);
    ASSERT_TRUE(exchangePoll(event));
    EXPECT_EQ(event.code, 0xC9);
    EXPECT_EQ(event.target, 0x83);
    EXPECT_EQ(event.fromNode, 7);

    // Events already read into the client are pending: no wait may sleep on them.
    other.send('a', 1, 0x87);
    other.send('b', 1, 7);
    other.barrier();
    exchangeInfo(3);  // its answer comes after both events
    EXPECT_TRUE(exchangePending());
    EXPECT_EQ(waitForInput(TIMEOUT_MS, true), IDLE_EXCHANGE);  // at once: no sleeping on them
    ASSERT_TRUE(exchangePoll(event));
    EXPECT_EQ(event.code, 'a');
    EXPECT_EQ(event.target, 1);
    EXPECT_EQ(event.fromNode, 0x87);
    EXPECT_TRUE(exchangePending());
    ASSERT_TRUE(exchangePoll(event));
    EXPECT_EQ(event.code, 'b');
    EXPECT_FALSE(exchangePending());
    EXPECT_FALSE(exchangePoll(event));

    // A send through the API reaches the other node; many of them keep flowing
    // (credit goes back to the service as the client takes events).
    exchangeSend({'q', 1, 3});
    exchangeInfo(3);  // the send is handled
    std::vector<ExchangeFrame> got = other.eventsUntilInfo(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].byte, 'q');
    EXPECT_EQ(got[0].word1, word(1, 3));
    for (int i = 0; i < 1000; ++i) other.send(static_cast<uint8_t>(i), 1, 7);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(pollApi(event, TIMEOUT_MS)) << i;
        ASSERT_EQ(event.code, i & 0xFF);
    }

    exchangeDisconnect();
    EXPECT_EQ(exchangeFd(), -1);
    EXPECT_FALSE(exchangePoll(event));
}

// A posted line's event carries the check of its slot in words 2 and 3, both ways through the
// service and the client; a sender that sets none gives 0.
TEST_F(NodeweaverTest, APostedLinesCheckTravelsWithItsEvent) {
    ExchangeHello hello = {};
    ASSERT_TRUE(exchangeConnect(0x66, hello));
    exchangeRegister(3);
    RawClient other;
    openRegistered(other, 7);
    exchangeInfo(3);

    exchangeSend({0xC9, 1, 3, 0x12345678u});
    exchangeSend({0xCA, 1, 3});
    exchangeInfo(3);
    std::vector<ExchangeFrame> got = other.eventsUntilInfo(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].word2, 0x5678);
    EXPECT_EQ(got[0].word3, 0x1234);
    EXPECT_EQ(got[1].word2, 0);
    EXPECT_EQ(got[1].word3, 0);

    other.put(FRAME_SEND, 0xCB, word(1, 7), 0xBEEF, 0xDEAD);
    other.send(0xCC, 1, 7);
    other.barrier();
    ExchangeEvent event;
    ASSERT_TRUE(pollApi(event, TIMEOUT_MS));
    EXPECT_EQ(event.code, 0xCB);
    EXPECT_EQ(event.check, 0xDEADBEEFu);
    ASSERT_TRUE(pollApi(event, TIMEOUT_MS));
    EXPECT_EQ(event.code, 0xCC);
    EXPECT_EQ(event.check, 0u);
    exchangeDisconnect();
}

TEST_F(NodeweaverTest, ClientHealsAServiceRestartOnItsOwn) {
    ExchangeHello hello = {};
    ASSERT_TRUE(exchangeConnect(0x66, hello));
    exchangeRegister(3);
    ExchangeEvent event;
    {
        RawClient other;
        openRegistered(other, 4);
        other.send('1', 0, 4);
        ASSERT_TRUE(pollApi(event, TIMEOUT_MS));
        EXPECT_EQ(event.code, '1');
    }

    EXPECT_EQ(daemon.stop(), 0);
    struct stat st;
    EXPECT_NE(lstat(daemon.socketPath().c_str(), &st), 0) << "socket left behind";
    // Calls while the service is away neither block nor fail.
    exchangeSend({'x', 0, 3});
    EXPECT_FALSE(pollApi(event, 100));
    EXPECT_EQ(exchangeFd(), -1);

    ASSERT_TRUE(daemon.start()) << readFile(daemon.log);
    RawClient other;
    openRegistered(other, 4);
    bool healed = false;
    for (long deadline = nowMs() + TIMEOUT_MS; !healed && nowMs() < deadline;) {
        other.send('2', 0, 4);
        healed = pollApi(event, 100);
    }
    ASSERT_TRUE(healed) << readFile(daemon.log);
    EXPECT_EQ(event.code, '2');
    EXPECT_GE(exchangeFd(), 0);

    exchangeSend({'3', 0, 3});
    exchangeInfo(3);  // answered once the send is handled
    bool found = false;
    for (const ExchangeFrame& e : other.eventsUntilInfo(0))
        found = found || (e.byte == '3' && e.word1 == word(0, 3));
    EXPECT_TRUE(found);
}

// What the door tells its caller follows the client's link: lost when the service goes,
// back once it is there again and has accepted the node.
TEST_F(NodeweaverTest, ClientKnowsWhenItsLinkIsLostAndBack) {
    ExchangeHello hello = {};
    EXPECT_EQ(exchangeLink(), ExchangeLink::None);
    ASSERT_TRUE(exchangeConnect(0x66, hello));
    EXPECT_EQ(exchangeLink(), ExchangeLink::Pending);
    exchangeRegister(3);
    ASSERT_TRUE(waitForLink(ExchangeLink::Up));

    daemon.stop();
    ASSERT_TRUE(waitForLink(ExchangeLink::Down));
    ASSERT_TRUE(daemon.start()) << readFile(daemon.log);
    ASSERT_TRUE(waitForLink(ExchangeLink::Up)) << readFile(daemon.log);
    exchangeDisconnect();
    EXPECT_EQ(exchangeLink(), ExchangeLink::None);
}

// A refused node stays refused across the reconnects that follow the grace, without
// passing through "lost", until its holder is gone; then the client registers again.
TEST_F(NodeweaverTest, ClientReportsARefusalOnceAndRegistersWhenTheNodeIsFree) {
    daemon.stop();
    ASSERT_TRUE(daemon.start({"-G1"})) << readFile(daemon.log);
    RawClient holder;
    openRegistered(holder, 4);
    ExchangeHello hello = {};
    ASSERT_TRUE(exchangeConnect(0x66, hello));
    exchangeRegister(4);
    ASSERT_TRUE(waitForLink(ExchangeLink::Refused));
    // Refused again after the grace closed the connection and the client came back.
    const std::string pid = std::to_string(getpid());
    const std::string again = "refused registration of held node 4 from pid " + pid +
                              "\nnodeweaver: closed connection of pid " + pid +
                              ": not registered within 1 s\nnodeweaver: refused registration of held node 4";
    std::vector<ExchangeLink> seen;
    for (long deadline = nowMs() + TIMEOUT_MS; readFile(daemon.log).find(again) == std::string::npos;) {
        ASSERT_LT(nowMs(), deadline) << readFile(daemon.log);
        waitForLink(ExchangeLink::None, &seen, 100);  // drives the client a while
    }
    EXPECT_EQ(seen, std::vector<ExchangeLink>{ExchangeLink::Refused});

    holder.closeNow();
    seen.clear();
    ASSERT_TRUE(waitForLink(ExchangeLink::Up, &seen)) << readFile(daemon.log);
    EXPECT_EQ(seen, std::vector<ExchangeLink>{ExchangeLink::Refused});
    RawClient sender;
    openRegistered(sender, 1);
    sender.send('w', 0, 1);
    ExchangeEvent event;
    ASSERT_TRUE(pollApi(event, TIMEOUT_MS));
    EXPECT_EQ(event.code, 'w');
}

TEST_F(NodeweaverTest, AnnouncesTheVersionGivenWithV) {
    daemon.stop();
    ASSERT_TRUE(daemon.start({"-V6.5"})) << readFile(daemon.log);
    ExchangeHello hello = {};
    ASSERT_TRUE(exchangeConnect(0x66, hello));
    EXPECT_EQ(hello.signature, EXCHANGE_SIGNATURE);
    EXPECT_EQ(hello.major, 6);
    EXPECT_EQ(hello.minor, 5);
}

TEST_F(NodeweaverTest, SocketLifecycle) {
    // A second daemon refuses while the first answers, and leaves its socket alone.
    Daemon second(socketDir, temp.path + "/second.log");
    pid_t secondPid = second.spawn({});
    int status = 0;
    ASSERT_EQ(waitpid(secondPid, &status, 0), secondPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(readFile(second.log).find("another nodeweaver"), std::string::npos) << readFile(second.log);
    EXPECT_TRUE(daemon.answers());

    // Another interrupt number is another socket.
    Daemon other(socketDir, temp.path + "/other.log");
    pid_t pid = other.spawn({"-I112"});
    other.pid = pid;
    ExchangeHello hello = {};
    bool connected = false;
    for (long deadline = nowMs() + TIMEOUT_MS; !connected && nowMs() < deadline; pause(10))
        connected = exchangeConnect(112, hello);
    EXPECT_TRUE(connected);
    exchangeDisconnect();
    {
        // Its nodes are its own: node 2 of one service hears nothing of the other's node 1.
        RawClient sender, sameService, otherService;
        openRegistered(sender, 1);
        openRegistered(sameService, 2);
        ASSERT_TRUE(otherService.open(other.socketPath(112)));
        otherService.registerNode(2);
        otherService.barrier();
        sender.send('s', 0, 1);
        sender.barrier();
        ASSERT_EQ(sameService.events(1).size(), 1u);
        EXPECT_TRUE(otherService.eventsUntilInfo(0).empty());
    }
    struct stat st;
    EXPECT_EQ(lstat((socketDir + "/int-70").c_str(), &st), 0);
    EXPECT_EQ(other.stop(), 0);
    EXPECT_NE(lstat((socketDir + "/int-70").c_str(), &st), 0);

    // A stale socket (its daemon was killed) is replaced.
    kill(daemon.pid, SIGKILL);
    waitpid(daemon.pid, nullptr, 0);
    daemon.pid = -1;
    ASSERT_EQ(lstat(daemon.socketPath().c_str(), &st), 0);
    EXPECT_FALSE(exchangeConnect(0x66, hello));
    ASSERT_TRUE(daemon.start()) << readFile(daemon.log);
    EXPECT_TRUE(daemon.waitForLog("removed stale socket"));
    EXPECT_TRUE(exchangeConnect(0x66, hello));
}

// A listener in the place of the service that answers each connection with `greeting`.
struct FakeService {
    int fd = -1;
    std::thread thread;
    std::vector<int> accepted;

    FakeService(const std::string& dir, const std::vector<uint8_t>& greeting) {
        mkdir(dir.c_str(), 0700);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s/int-66", dir.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
            ADD_FAILURE() << "fake service cannot listen: " << strerror(errno);
        thread = std::thread([this, greeting] {
            int client = accept(fd, nullptr, nullptr);
            if (client < 0) return;
            accepted.push_back(client);
            if (!greeting.empty() && write(client, greeting.data(), greeting.size()) < 0)
                ADD_FAILURE() << "fake service cannot write";
        });
    }
    ~FakeService() {
        shutdown(fd, SHUT_RDWR);
        thread.join();
        for (int c : accepted) close(c);
        close(fd);
    }
};

std::vector<uint8_t> frameBytes(uint8_t type, uint16_t word1, uint16_t word2) {
    ExchangeFrame frame;
    frame.type = type;
    frame.word1 = word1;
    frame.word2 = word2;
    std::vector<uint8_t> bytes(EXCHANGE_FRAME_SIZE);
    encodeFrame(frame, bytes.data());
    return bytes;
}

TEST(NodeweaverClient, SomethingElseOnTheSocketIsNoService) {
    TempDir temp;
    std::string dir = temp.path + "/sock";
    setenv("NODEWEAVER_DIR", dir.c_str(), 1);
    ExchangeHello hello = {};
    EXPECT_FALSE(exchangeConnect(0x66, hello));  // no socket at all
    {
        // A hello with another signature reaches the door, which takes it as no service.
        FakeService fake(dir, frameBytes(FRAME_HELLO, 0x1954, 7));
        ASSERT_TRUE(exchangeConnect(0x66, hello));
        EXPECT_EQ(hello.signature, 0x1954);
        exchangeDisconnect();
        unlink((dir + "/int-66").c_str());
    }
    {
        // Silence, or a first frame that is no hello: not connected, and within about a second.
        FakeService silent(dir, {});
        long start = nowMs();
        EXPECT_FALSE(exchangeConnect(0x66, hello));
        EXPECT_EQ(exchangeFd(), -1);
        EXPECT_LT(nowMs() - start, TIMEOUT_MS);  // only against hanging
        unlink((dir + "/int-66").c_str());
    }
    {
        FakeService wrong(dir, frameBytes(FRAME_EVENT, EXCHANGE_SIGNATURE, 7));
        EXPECT_FALSE(exchangeConnect(0x66, hello));
        EXPECT_EQ(exchangeFd(), -1);
        unlink((dir + "/int-66").c_str());
    }
    // Without a connection every call answers at once: nothing to poll, nothing to tell.
    ExchangeEvent event;
    EXPECT_FALSE(exchangePoll(event));
    const ExchangeInfo info = exchangeInfo(3);
    EXPECT_FALSE(info.answered());
    EXPECT_EQ(info.nodes, 0);
    EXPECT_EQ(info.syncErrors, 0);
    EXPECT_FALSE(exchangePending());
}

TEST(NodeweaverDirectory, RefusesADirectoryOthersMayEnterOrAFileInThePlace) {
    TempDir temp;
    struct Case {
        const char* what;
        mode_t mode;
    };
    for (const Case& c : {Case{"group readable", 0750}, Case{"world writable", 0777}}) {
        std::string dir = temp.path + "/open";
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), c.mode);
        Daemon daemon(dir, temp.path + "/log");
        EXPECT_FALSE(daemon.start()) << c.what;
        rmdir(dir.c_str());
    }
    EXPECT_NE(readFile(temp.path + "/log").find("mode 0700"), std::string::npos);

    std::string dir = temp.path + "/fresh";
    {
        Daemon daemon(dir, temp.path + "/log2");
        ASSERT_TRUE(daemon.start()) << readFile(temp.path + "/log2");
        struct stat st;
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // A regular file where the socket belongs is not deleted.
    std::ofstream(dir + "/int-66") << "keep";
    Daemon daemon(dir, temp.path + "/log3");
    EXPECT_FALSE(daemon.start());
    EXPECT_EQ(readFile(dir + "/int-66"), "keep");
}

TEST(NodeweaverOptions, UsageAndBadOptions) {
    TempDir temp;
    struct Case {
        const char* arg;
        int exitCode;
    };
    for (const Case& c :
         {Case{"-h", 0}, Case{"-I256", 2}, Case{"-I66", 2}, Case{"-I101", 2}, Case{"-Ix", 2}, Case{"-I", 2},
          Case{"-V7", 2}, Case{"-Q", 2}, Case{"-G0", 2}, Case{"-G3601", 2}, Case{"-G", 2}}) {
        Daemon daemon(temp.path + "/sock", temp.path + "/log");
        daemon.pid = daemon.spawn({c.arg});
        int status = 0;
        waitpid(daemon.pid, &status, 0);
        daemon.pid = -1;
        ASSERT_TRUE(WIFEXITED(status)) << c.arg;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.arg;
    }
    EXPECT_NE(readFile(temp.path + "/log").find("bad option -I256"), std::string::npos);

    // As with the door's option I only the low 8 bits count: 358 is 0x66, 511 is 0xFF.
    for (const auto& [arg, socket] :
         {std::pair<const char*, const char*>{"-I358", "int-66"}, {"-I511", "int-ff"}}) {
        Daemon daemon(temp.path + "/sock", temp.path + "/log");
        daemon.pid = daemon.spawn({arg});
        std::string path = temp.path + "/sock/" + socket;
        bool serving = false;
        for (long deadline = nowMs() + TIMEOUT_MS; !serving && nowMs() < deadline; pause(10)) {
            struct stat st;
            serving = lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        }
        EXPECT_TRUE(serving) << arg << ": " << readFile(temp.path + "/log");
        EXPECT_EQ(daemon.stop(), 0) << arg;
    }
}

// ---- the socket group --------------------------------------------------------------------------

// The group the socket-group tests share the service with: Debian's "nogroup" (no user has it
// as a supplementary group, and the tests' users are made up numbers).
constexpr gid_t kGroup = 65534;
constexpr uid_t kMember = 60001;
constexpr gid_t kMemberOwnGroup = 60002;

bool socketGroupTestsRun(std::string& why) {
    if (geteuid() != 0) {
        why = "needs root to act as other users";
        return false;
    }
    struct group* g = getgrnam("nogroup");
    if (g == nullptr || g->gr_gid != kGroup) {
        why = "needs the group nogroup (gid 65534)";
        return false;
    }
    return true;
}

// Connects as another user in a child: uid kMember with kMemberOwnGroup as its group, the group
// kGroup among its supplementary ones when `member`; with `fsRoot` its file accesses stay root's,
// so only the service's own check can refuse it. 0: hello received; 1: no hello; 2: connect failed.
int connectAs(const std::string& path, bool member, bool fsRoot) {
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        gid_t groups[] = {kGroup};
        if (setgroups(member ? 1 : 0, groups) != 0 || setegid(kMemberOwnGroup) != 0 || seteuid(kMember) != 0)
            _exit(3);
        if (fsRoot) setfsuid(0);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        RawClient client;
        client.fd = fd;
        _exit(client.readFrame(client.hello) && client.hello.type == FRAME_HELLO ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// With -S (or GBNET_SOCKET_GROUP) the socket directory and the socket belong to the group, and
// its members are served as the service's own user is; anyone else is refused, by the modes or,
// where those would let them in, by the service itself.
TEST(NodeweaverSocketGroup, MembersServedOthersRefused) {
    std::string why;
    if (!socketGroupTestsRun(why)) GTEST_SKIP() << why;
    struct Case {
        const char* how;  // the option, the environment variable or the configuration file
        std::vector<std::string> args;
        const char* env;
        const char* file;
    };
    for (const Case& c :
         {Case{"option -S", {"-Snogroup"}, nullptr, nullptr},
          Case{"GBNET_SOCKET_GROUP", {}, "nogroup", nullptr},
          Case{"socket_group of the file", {}, nullptr, "socket_group = nogroup  # shared\n"},
          Case{"the option over the file", {"-Snogroup"}, nullptr, "socket_group = 4242\n"}}) {
        SCOPED_TRACE(c.how);
        TempDir temp;
        ASSERT_EQ(chmod(temp.path.c_str(), 0711), 0);  // the other users pass through
        const std::string dir = temp.path + "/sock";
        if (c.env) setenv("GBNET_SOCKET_GROUP", c.env, 1);
        if (c.file) {
            std::ofstream(temp.path + "/gabblenet.conf") << c.file;
            setenv("GBNET_CONFIG", (temp.path + "/gabblenet.conf").c_str(), 1);
        }
        Daemon daemon(dir, temp.path + "/log");
        const bool started = daemon.start(c.args);
        unsetenv("GBNET_SOCKET_GROUP");
        unsetenv("GBNET_CONFIG");
        ASSERT_TRUE(started) << readFile(daemon.log);
        EXPECT_TRUE(daemon.waitForLog("for group nogroup")) << readFile(daemon.log);
        struct stat st = {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0770u);
        EXPECT_EQ(st.st_gid, kGroup);
        ASSERT_EQ(lstat(daemon.socketPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        EXPECT_EQ(st.st_gid, kGroup);

        EXPECT_EQ(connectAs(daemon.socketPath(), true, false), 0) << "a member of the group";
        EXPECT_EQ(connectAs(daemon.socketPath(), false, false), 2) << "the modes keep an outsider out";
        EXPECT_EQ(connectAs(daemon.socketPath(), false, true), 1) << "the service refuses an outsider";
        EXPECT_TRUE(daemon.waitForLog("refused connection of uid 60001 from pid")) << readFile(daemon.log);
        EXPECT_TRUE(daemon.waitForLog(": not in group nogroup\n")) << readFile(daemon.log);
        RawClient ours;
        EXPECT_TRUE(ours.open(daemon.socketPath())) << "its own user";
    }
}

// A door trusts a grouped service run by the socket directory's owner, another user: the
// packaged setup, where the service has a user of its own and the BBS's doors another.
TEST(NodeweaverSocketGroup, ADoorUsesTheServiceOfTheDirectorysOwner) {
    std::string why;
    if (!socketGroupTestsRun(why)) GTEST_SKIP() << why;
    TempDir temp;
    ASSERT_EQ(chmod(temp.path.c_str(), 0711), 0);
    const std::string dir = temp.path + "/sock";
    ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
    ASSERT_EQ(chown(dir.c_str(), kMember, kGroup), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
    const std::string log = temp.path + "/log";
    pid_t service = fork();
    if (service == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        dup2(fd, 2);
        gid_t groups[] = {kGroup};
        if (setgroups(1, groups) != 0 || setgid(kMemberOwnGroup) != 0 || setuid(kMember) != 0) _exit(3);
        setenv("NODEWEAVER_DIR", dir.c_str(), 1);
        setenv("GBNET_SOCKET_GROUP", "nogroup", 1);
        std::string program = std::string(GBNET_BIN_DIR) + "/nodeweaver";
        char* argv[] = {program.data(), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    Daemon probe(dir, log);
    long deadline = nowMs() + TIMEOUT_MS;
    while (!probe.answers() && nowMs() < deadline) pause(10);
    ASSERT_TRUE(probe.answers()) << readFile(log);

    setenv("NODEWEAVER_DIR", dir.c_str(), 1);
    ExchangeHello hello = {};
    // Without the group setting the door trusts only a service of its own user.
    EXPECT_FALSE(exchangeConnect(0x66, hello));
    setenv("GBNET_SOCKET_GROUP", "nogroup", 1);
    EXPECT_TRUE(exchangeConnect(0x66, hello)) << readFile(log);
    EXPECT_EQ(hello.signature, EXCHANGE_SIGNATURE);
    exchangeDisconnect();
    unsetenv("GBNET_SOCKET_GROUP");
    unsetenv("NODEWEAVER_DIR");
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
}

TEST(NodeweaverSocketGroup, AnUnknownGroupIsAUsageError) {
    TempDir temp;
    Daemon daemon(temp.path + "/sock", temp.path + "/log");
    pid_t pid = daemon.spawn({"-Sno-such-group-here"});
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(readFile(temp.path + "/log").find("nodeweaver: unknown socket group no-such-group-here"),
              std::string::npos)
        << readFile(temp.path + "/log");
}

}  // namespace
