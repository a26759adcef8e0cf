#include "nodeweaver/server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "nodeweaver/relay.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/exchange.h"
#include "platform/exchange_protocol.h"
#include "platform/syscalls.h"

namespace {

// Connections beyond this are turned away; 49 nodes need far fewer.
constexpr size_t MAX_CONNECTIONS = 256;
// Connections without a node: the rest of the slots stay free for the registered ones,
// one per node. When they are all taken a new connection closes the oldest of them.
constexpr size_t MAX_UNREGISTERED = MAX_CONNECTIONS - EXCHANGE_MAX_NODE;
// Connections accepted per pass of the loop, so that a flood of them cannot close a
// newcomer before its registration has been read.
constexpr int MAX_ACCEPTS_PER_PASS = 16;
// Closings for want of registration logged one by one per pass; the rest are counted.
constexpr int MAX_LOGGED_CLOSINGS = 8;
// Output a client lets pile up (it sends requests but never reads) before it is dropped.
constexpr size_t MAX_OUTPUT = 64 * 1024;
// Refusals logged per connection, so one broken client cannot flood the log.
constexpr int MAX_LOGGED_REFUSALS = 8;

struct Connection {
    int fd = -1;
    pid_t pid = 0;
    uint8_t node = 0;  // registered node, 0 none
    uint16_t credit = EXCHANGE_WINDOW;
    uint8_t partial[EXCHANGE_FRAME_SIZE] = {};
    size_t partialLength = 0;
    std::vector<uint8_t> output;
    size_t outputSent = 0;
    int refusals = 0;
    bool closing = false;
    uint64_t serial = 0;  // order of acceptance
    long deadlineMs = 0;  // closed then unless registered; 0 once registered
    int watch = 0;        // its watch in the event loop (0 in serverFeed's server)
};

struct Server {
    ServerConfig config;
    Relay relay;
    std::map<int, Connection> connections;  // by fd, which is also the relay's owner id
    uint64_t accepted = 0;
    int evicted = 0;  // idle connections closed to make room in this pass
    bool stopping = false;
    int listenWatch = 0;
    long acceptPausedUntil = 0;  // after an accept failure the listener rests until then
    int acceptFailures = 0;      // in a row, for the log
};

long nowMs() { return static_cast<long>(monotonicMs()); }

bool waitingForRegistration(const Connection& conn) { return conn.node == 0 && !conn.closing; }

// The eighth refusal is logged together with the notice that logging ends; from the ninth on only
// the counter moves.
void refuse(Connection& conn, const char* what, unsigned value) {
    ++conn.refusals;
    if (conn.refusals <= MAX_LOGGED_REFUSALS)
        fprintf(stderr, "nodeweaver: refused %s %u from pid %d\n", what, value, static_cast<int>(conn.pid));
    if (conn.refusals == MAX_LOGGED_REFUSALS)
        fprintf(stderr, "nodeweaver: further refusals from pid %d not logged\n", static_cast<int>(conn.pid));
}

void queueFrame(Connection& conn, const ExchangeFrame& frame) {
    size_t at = conn.output.size();
    conn.output.resize(at + EXCHANGE_FRAME_SIZE);
    // The pointer is taken after resize, which may have moved the buffer.
    encodeFrame(frame, conn.output.data() + at);
    // The limit applies to unsent bytes, not to the size of the vector, which can still contain a
    // prefix already sent.
    if (conn.output.size() - conn.outputSent > MAX_OUTPUT && !conn.closing) {
        fprintf(stderr, "nodeweaver: pid %d does not read its replies, dropped\n",
                static_cast<int>(conn.pid));
        conn.closing = true;
    }
}

// Moves waiting events of the connection's node into its output, as far as credit allows.
void pump(Server& server, Connection& conn) {
    if (conn.node == 0 || conn.closing) return;
    RelayEvent event;
    while (conn.credit > 0 && relayTake(server.relay, conn.node, event)) {
        ExchangeFrame frame;
        frame.type = event.gone ? FRAME_NODE_GONE : event.lost ? FRAME_LOST : FRAME_EVENT;
        frame.byte = event.code;
        frame.word1 = event.word;
        frame.word2 = static_cast<uint16_t>(event.check & 0xFFFF);
        frame.word3 = static_cast<uint16_t>(event.check >> 16);
        queueFrame(conn, frame);
        if (!event.gone && !event.lost) --conn.credit;
    }
}

void flush(Connection& conn) {
    while (!conn.closing && conn.outputSent < conn.output.size()) {
        ssize_t n = sysCalls().send(conn.fd, conn.output.data() + conn.outputSent,
                                    conn.output.size() - conn.outputSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn.outputSent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            fprintf(stderr, "nodeweaver: send to pid %d failed: %s, dropped\n", static_cast<int>(conn.pid),
                    n < 0 ? strerror(errno) : "nothing written");
            conn.closing = true;
        }
    }
    if (conn.outputSent == conn.output.size()) {
        conn.output.clear();
        conn.outputSent = 0;
    } else if (conn.outputSent > 4096) {
        conn.output.erase(conn.output.begin(), conn.output.begin() + static_cast<long>(conn.outputSent));
        conn.outputSent = 0;
    }
}

// Lets the connection's node go. `gone`: its connection closed without the door's leave, and
// the other nodes are told, after what it sent before.
void releaseNode(Server& server, Connection& conn, bool gone = false) {
    if (conn.node == 0) return;
    const uint8_t node = conn.node;
    relayRelease(server.relay, node, conn.fd);
    conn.node = 0;
    // One line either way: a killed door is not also said to have left.
    if (!gone) {
        fprintf(stderr, "nodeweaver: node %u left (pid %d)\n", static_cast<unsigned>(node),
                static_cast<int>(conn.pid));
        return;
    }
    const int told = relayDeliver(server.relay, node, RelayEvent{0, node, true});
    fprintf(stderr, "nodeweaver: node %u closed without a leave (pid %d), %d other nodes told\n",
            static_cast<unsigned>(node), static_cast<int>(conn.pid), told);
}

bool readFrom(Server& server, Connection& conn);

// The connection holding `node` lets it go when it is closing or its peer has hung up,
// even if this pass has not read that yet: a door that restarts finds its node free.
void releaseIfGone(Server& server, uint8_t node) {
    auto holder = server.connections.find(server.relay.slots[node].owner);
    if (holder == server.connections.end()) return;
    Connection& conn = holder->second;
    pollfd pfd = {conn.fd, POLLRDHUP, 0};
    if (!conn.closing &&
        (sysCalls().poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))))
        return;
    // What it sent before it hung up counts first: a leave among it is a clean exit.
    for (int round = 0; round < 64 && !conn.closing && conn.node == node; ++round)
        if (!readFrom(server, conn)) break;
    conn.closing = true;
    if (conn.node == node) releaseNode(server, conn, true);
}

void replyToRegister(Connection& conn, unsigned node, RegisterResult result) {
    ExchangeFrame reply;
    reply.type = FRAME_REGISTER_REPLY;
    reply.byte = result;
    reply.word1 = static_cast<uint16_t>(node);
    queueFrame(conn, reply);
}

// A node is never taken from a live connection: the newcomer is refused and told so.
void registerNode(Server& server, Connection& conn, unsigned node) {
    // Checked at full width before the casts below: 257 would become node 1 in eight bits.
    if (!relayValidNode(node)) {
        refuse(conn, "node number", node);
        replyToRegister(conn, node, REGISTER_BAD_NODE);
        return;
    }
    // Registering the node already held just repeats the acceptance; the waiting events and the
    // credit are kept.
    if (conn.node != node) {
        releaseIfGone(server, static_cast<uint8_t>(node));
        if (server.relay.slots[node].owner >= 0) {
            refuse(conn, "registration of held node", node);
            replyToRegister(conn, node, REGISTER_HELD);
            return;
        }
        // The old node is given up only after the new one is known to be free, so a refused change
        // leaves the connection with what it had.
        releaseNode(server, conn);
        relayClaim(server.relay, static_cast<uint8_t>(node), conn.fd);
        fprintf(stderr, "nodeweaver: node %u registered by pid %d\n", node, static_cast<int>(conn.pid));
        conn.node = static_cast<uint8_t>(node);
        // With a node set, waitingForRegistration turns false, so neither the grace period nor
        // eviction applies to this connection any more.
        conn.deadlineMs = 0;
    }
    replyToRegister(conn, node, REGISTER_ACCEPTED);
}

void handleFrame(Server& server, Connection& conn, const ExchangeFrame& frame) {
    switch (frame.type) {
    case FRAME_REGISTER:
        registerNode(server, conn, frame.word1);
        break;
    case FRAME_SEND: {
        uint8_t fromNode = static_cast<uint8_t>(frame.word1 & 0xFF);
        if (conn.node == 0) {
            refuse(conn, "send before register, fromNode", fromNode);
        } else if (!relaySenderAllowed(conn.node, fromNode)) {
            refuse(conn, "send with fromNode", fromNode);
        } else {
            const uint32_t check = frame.word2 | static_cast<uint32_t>(frame.word3) << 16;
            std::vector<uint8_t> untold;
            relayDeliver(server.relay, conn.node, RelayEvent{frame.byte, frame.word1, false, check}, &untold);
            // The sender hears of each node its events stopped reaching (a client that predates
            // the frame ignores it).
            for (uint8_t node : untold) {
                ExchangeFrame told;
                told.type = FRAME_UNDELIVERED;
                told.word1 = node;
                queueFrame(conn, told);
            }
        }
        break;
    }
    case FRAME_INFO: {
        // Events already deliverable go out first, so the answer also marks their end.
        pump(server, conn);
        ExchangeFrame reply;
        reply.type = FRAME_INFO_REPLY;
        reply.word1 = static_cast<uint16_t>(EXCHANGE_MAX_NODE | (EXCHANGE_ENVIRONMENT << 8));
        reply.word2 = relaySyncErrors(server.relay, frame.word1);
        queueFrame(conn, reply);
        break;
    }
    case FRAME_LEAVE:
        // A clean exit: the node goes without a word to the others. The connection, now
        // without a node, has the grace to register again or close.
        if (conn.node != 0 && frame.word1 == conn.node) {
            releaseNode(server, conn);
            conn.deadlineMs = nowMs() + server.config.graceSeconds * 1000L;
        } else {
            refuse(conn, "leave of node", frame.word1);
        }
        break;
    case FRAME_CREDIT: {
        unsigned credit = conn.credit + frame.word1;
        conn.credit = static_cast<uint16_t>(credit > EXCHANGE_WINDOW ? EXCHANGE_WINDOW : credit);
        break;
    }
    default:
        fprintf(stderr, "nodeweaver: protocol error (frame type %u) from pid %d, dropped\n",
                static_cast<unsigned>(frame.type), static_cast<int>(conn.pid));
        conn.closing = true;
        break;
    }
}

// Cuts what a connection sent into frames and handles each.
void consumeBytes(Server& server, Connection& conn, const uint8_t* buffer, size_t length) {
    size_t at = 0;
    while (at < length && !conn.closing) {
        // Takes what the current frame still lacks, or less if the input ends first. With 3 bytes
        // left from the last read, that is the frame size minus 3; an incomplete rest waits in
        // partial.
        size_t take = EXCHANGE_FRAME_SIZE - conn.partialLength;
        if (take > length - at) take = length - at;
        memcpy(conn.partial + conn.partialLength, buffer + at, take);
        conn.partialLength += take;
        at += take;
        if (conn.partialLength == EXCHANGE_FRAME_SIZE) {
            conn.partialLength = 0;
            handleFrame(server, conn, decodeFrame(conn.partial));
        }
    }
}

// One read of what the connection sent; false when nothing was there.
bool readFrom(Server& server, Connection& conn) {
    uint8_t buffer[4096];
    ssize_t n = sysCalls().recv(conn.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) {
        conn.closing = true;
        return false;
    }
    consumeBytes(server, conn, buffer, static_cast<size_t>(n));
    return true;
}

// Closes the oldest connection that has not registered, to make room for a new one.
void evictOldestIdle(Server& server) {
    Connection* oldest = nullptr;
    // Age is judged by serial, because descriptor numbers are reused and say nothing about order.
    for (auto& [fd, conn] : server.connections)
        if (waitingForRegistration(conn) && (!oldest || conn.serial < oldest->serial)) oldest = &conn;
    if (!oldest) return;
    oldest->closing = true;
    ++server.evicted;
}

// How long the listener rests after accept failed for want of a descriptor or of memory: the
// connection stays queued in the kernel, and a listener polled again at once would spin.
constexpr long ACCEPT_PAUSE_MS = 250;

void connectionReady(int fd, short revents, void* context);

void acceptAll(Server& server) {
    for (int pass = 0; pass < MAX_ACCEPTS_PER_PASS; ++pass) {
        int fd = sysCalls().accept4(server.config.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory, or the peer gave up before we took it: said, and the
            // listener rests a moment before it tries again; what is queued stays queued.
            if (++server.acceptFailures <= MAX_LOGGED_REFUSALS)
                fprintf(stderr, "nodeweaver: accept: %s; trying again in %ld ms\n", strerror(errno),
                        ACCEPT_PAUSE_MS);
            server.acceptPausedUntil = nowMs() + ACCEPT_PAUSE_MS;
            eventLoop().setEvents(server.listenWatch, 0);
            return;
        }
        if (server.acceptFailures > 0) {
            fprintf(stderr, "nodeweaver: accepting again after %d failed accepts\n", server.acceptFailures);
            server.acceptFailures = 0;
        }
        struct ucred peer = {};
        peer.uid = static_cast<uid_t>(-1);
        if (!peerAllowed(fd, server.config.access, &peer.uid, &peer.pid)) {
            if (peer.uid == static_cast<uid_t>(-1))
                fprintf(stderr, "nodeweaver: refused connection without peer credentials\n");
            else if (server.config.access.grouped)
                fprintf(stderr, "nodeweaver: refused connection of uid %u from pid %d: not in group %s\n",
                        static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid),
                        server.config.access.groupName.c_str());
            else
                fprintf(stderr, "nodeweaver: refused connection of uid %u from pid %d\n",
                        static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid));
            sysCalls().close(fd);
            continue;
        }
        size_t open = 0, unregistered = 0;
        for (const auto& [other, conn] : server.connections) {
            if (conn.closing) continue;
            ++open;
            if (conn.node == 0) ++unregistered;
        }
        if (unregistered >= MAX_UNREGISTERED) {
            evictOldestIdle(server);
            --open;
        }
        if (open >= MAX_CONNECTIONS) {
            fprintf(stderr, "nodeweaver: refused connection from pid %d: too many connections\n",
                    static_cast<int>(peer.pid));
            sysCalls().close(fd);
            continue;
        }
        Connection& conn = server.connections[fd];
        conn.fd = fd;
        conn.pid = peer.pid;
        conn.serial = ++server.accepted;
        conn.deadlineMs = nowMs() + server.config.graceSeconds * 1000L;
        LoopWatch w;
        w.fd = fd;
        w.events = POLLIN;
        w.group = LOOP_ALL;
        w.callback = connectionReady;
        w.context = &server;
        conn.watch = eventLoop().watch(w);
        ExchangeFrame hello;
        hello.type = FRAME_HELLO;
        hello.word1 = EXCHANGE_SIGNATURE;
        hello.word2 = static_cast<uint16_t>(server.config.versionMajor | (server.config.versionMinor << 8));
        hello.word3 = EXCHANGE_WINDOW;
        queueFrame(conn, hello);
        flush(conn);
    }
}

void closeConnection(Server& server, std::map<int, Connection>::iterator it) {
    Connection& conn = it->second;
    // A node still held here was not left: unless the service itself is stopping, the others hear.
    releaseNode(server, conn, !server.stopping);
    if (conn.watch != 0) eventLoop().unwatch(conn.watch);
    sysCalls().close(conn.fd);
    server.connections.erase(it);
}

// Closes the connections whose grace ran out without a registration.
void expireUnregistered(Server& server, long now) {
    int closed = 0;
    for (auto& [fd, conn] : server.connections) {
        if (!waitingForRegistration(conn) || conn.deadlineMs > now) continue;
        conn.closing = true;
        // If 10 connections expire together, 8 get their own line and the summary below reports 2
        // more.
        if (++closed <= MAX_LOGGED_CLOSINGS)
            fprintf(stderr, "nodeweaver: closed connection of pid %d: not registered within %d s\n",
                    static_cast<int>(conn.pid), server.config.graceSeconds);
    }
    if (closed > MAX_LOGGED_CLOSINGS)
        fprintf(stderr, "nodeweaver: closed %d more connections: not registered within %d s\n",
                closed - MAX_LOGGED_CLOSINGS, server.config.graceSeconds);
}

// ---- the watches of the shared event loop ---------------------------------------------------

void connectionReady(int fd, short revents, void* context) {
    Server& server = *static_cast<Server*>(context);
    auto it = server.connections.find(fd);
    if (it == server.connections.end()) return;
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) readFrom(server, it->second);
    // POLLOUT: the before-sleep flush writes what is queued.
}

void listenerReady(int, short revents, void* context) {
    if (revents & POLLIN) acceptAll(*static_cast<Server*>(context));
}

void signalReady(int fd, short revents, void* context) {
    Server& server = *static_cast<Server*>(context);
    if (!(revents & POLLIN)) return;
    signalfd_siginfo info;
    if (sysCalls().read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    fprintf(stderr, "nodeweaver: signal %u, stopping\n", info.ssi_signo);
    server.stopping = true;
}

// The earliest registration deadline, or the end of the listener's rest; -1 when neither runs.
int timerDeadline(void* context) {
    const Server& server = *static_cast<const Server*>(context);
    long earliest = server.acceptPausedUntil > 0 ? server.acceptPausedUntil : -1;
    for (const auto& [fd, conn] : server.connections)
        if (waitingForRegistration(conn) && (earliest < 0 || conn.deadlineMs < earliest))
            earliest = conn.deadlineMs;
    if (earliest < 0) return -1;
    long left = earliest - nowMs();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

void timerFired(int, short, void* context) {
    Server& server = *static_cast<Server*>(context);
    if (server.acceptPausedUntil > 0 && server.acceptPausedUntil <= nowMs()) {
        server.acceptPausedUntil = 0;
        eventLoop().setEvents(server.listenWatch, POLLIN);
    }
    // Expiry happens before the next sleep, with the rest of the pass's bookkeeping.
}

// Before every sleep: the grace of unregistered connections, then every connection's waiting
// events out as far as credit and the kernel allow, and the closed ones gone.
void beforeSleep(void* context) {
    Server& server = *static_cast<Server*>(context);
    if (server.evicted) {
        fprintf(stderr, "nodeweaver: idle connections closed to make room: %d\n", server.evicted);
        server.evicted = 0;
    }
    expireUnregistered(server, nowMs());
    // Closing a connection may tell the others that its node is gone: they are pumped after every
    // close, so that word goes out before the sleep too.
    for (bool closing = true; closing;) {
        for (auto it = server.connections.begin(); it != server.connections.end();) {
            if (it->second.closing)
                closeConnection(server, it++);
            else
                ++it;
        }
        closing = false;
        for (auto& [fd, conn] : server.connections) {
            pump(server, conn);
            flush(conn);
            closing = closing || conn.closing;
        }
    }
    for (auto& [fd, conn] : server.connections)
        eventLoop().setEvents(conn.watch, conn.outputSent < conn.output.size() ? POLLIN | POLLOUT : POLLIN);
}

}  // namespace

int runServer(const ServerConfig& config) {
    Server server;
    server.config = config;
    EventLoop& loop = eventLoop();
    LoopWatch w;
    w.group = LOOP_ALL;
    w.context = &server;
    w.events = POLLIN;
    w.fd = config.signalFd;
    w.callback = signalReady;
    const int signalWatch = loop.watch(w);
    w.fd = config.listenFd;
    w.callback = listenerReady;
    server.listenWatch = loop.watch(w);
    w.fd = -1;
    w.events = 0;
    w.callback = timerFired;
    w.deadline = timerDeadline;
    const int timerWatch = loop.watch(w);
    const int hook = loop.addBeforeSleep(beforeSleep, &server);

    int code = 0;
    while (!server.stopping) {
        // A failed poll other than a signal's (EINTR) ends the service, with the reason.
        loop.runOnce(-1);
        if (loop.pollError() != 0 && loop.pollError() != EINTR) {
            fprintf(stderr, "nodeweaver: poll: %s\n", strerror(loop.pollError()));
            code = 1;
            break;
        }
    }
    for (auto it = server.connections.begin(); it != server.connections.end();) closeConnection(server, it++);
    loop.removeBeforeSleep(hook);
    loop.unwatch(timerWatch);
    loop.unwatch(server.listenWatch);
    loop.unwatch(signalWatch);
    return code;
}

namespace {

// The server of serverFeed: its connections have descriptors no process has open.
Server& feedServer() {
    // Lives across calls, so a conversation can be fed in pieces; it shares nothing with the
    // Server local to runServer.
    static Server server;
    return server;
}
// When a descriptor is not open, poll reports POLLNVAL, which releaseIfGone does not count as a
// hang-up, so a node held by a fed connection stays held.
constexpr int FEED_FD_BASE = 1 << 20;

}  // namespace

void serverFeedReset() {
    Server& server = feedServer();
    server.connections.clear();
    // Connections and relay are reset together; otherwise slots would keep owners that no longer
    // exist.
    server.relay = Relay{};
    server.accepted = 0;
}

std::vector<uint8_t> serverFeed(unsigned id, const uint8_t* bytes, size_t size) {
    Server& server = feedServer();
    const int fd = FEED_FD_BASE + static_cast<int>(id % 8);
    auto it = server.connections.find(fd);
    if (it == server.connections.end()) {
        Connection& conn = server.connections[fd];
        conn.fd = fd;
        conn.serial = ++server.accepted;
        it = server.connections.find(fd);
    }
    Connection& conn = it->second;
    consumeBytes(server, conn, bytes, size);
    pump(server, conn);
    std::vector<uint8_t> sent(conn.output.begin() + static_cast<long>(conn.outputSent), conn.output.end());
    conn.output.clear();
    conn.outputSent = 0;
    if (conn.closing) {
        releaseNode(server, conn, true);
        server.connections.erase(it);
    }
    return sent;
}
