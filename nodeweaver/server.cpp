#include "nodeweaver/server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "nodeweaver/relay.h"
#include "platform/exchange.h"
#include "platform/exchange_protocol.h"

namespace {

// Connections beyond this are turned away; 49 nodes need far fewer.
constexpr size_t MAX_CONNECTIONS = 256;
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
};

struct Server {
    ServerConfig config;
    Relay relay;
    std::map<int, Connection> connections;  // by fd, which is also the relay's owner id
};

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
    encodeFrame(frame, conn.output.data() + at);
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
        frame.type = FRAME_EVENT;
        frame.byte = event.code;
        frame.word1 = event.word;
        queueFrame(conn, frame);
        --conn.credit;
    }
}

void flush(Connection& conn) {
    while (!conn.closing && conn.outputSent < conn.output.size()) {
        ssize_t n = send(conn.fd, conn.output.data() + conn.outputSent, conn.output.size() - conn.outputSent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn.outputSent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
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

void registerNode(Server& server, Connection& conn, unsigned node) {
    if (!relayValidNode(node)) {
        refuse(conn, "node number", node);
        return;
    }
    if (conn.node == node) return;
    if (conn.node != 0) relayRelease(server.relay, conn.node, conn.fd);
    int previous = relayClaim(server.relay, static_cast<uint8_t>(node), conn.fd);
    auto old = server.connections.find(previous);
    if (previous >= 0 && old != server.connections.end()) {
        old->second.node = 0;
        fprintf(stderr, "nodeweaver: node %u taken over by pid %d from pid %d\n", node,
                static_cast<int>(conn.pid), static_cast<int>(old->second.pid));
    } else {
        fprintf(stderr, "nodeweaver: node %u registered by pid %d\n", node, static_cast<int>(conn.pid));
    }
    conn.node = static_cast<uint8_t>(node);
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
            relayDeliver(server.relay, conn.node, RelayEvent{frame.byte, frame.word1});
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

void readFrom(Server& server, Connection& conn) {
    uint8_t buffer[4096];
    ssize_t n = recv(conn.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        conn.closing = true;
        return;
    }
    size_t at = 0;
    size_t length = static_cast<size_t>(n);
    while (at < length && !conn.closing) {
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

void acceptAll(Server& server) {
    for (;;) {
        int fd = accept4(server.config.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fprintf(stderr, "nodeweaver: accept: %s\n", strerror(errno));
            return;
        }
        struct ucred peer = {};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            fprintf(stderr, "nodeweaver: refused connection without peer credentials\n");
            close(fd);
            continue;
        }
        if (peer.uid != getuid()) {
            fprintf(stderr, "nodeweaver: refused connection of uid %u from pid %d\n",
                    static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid));
            close(fd);
            continue;
        }
        if (server.connections.size() >= MAX_CONNECTIONS) {
            fprintf(stderr, "nodeweaver: refused connection from pid %d: too many connections\n",
                    static_cast<int>(peer.pid));
            close(fd);
            continue;
        }
        Connection& conn = server.connections[fd];
        conn.fd = fd;
        conn.pid = peer.pid;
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
    if (conn.node != 0) {
        relayRelease(server.relay, conn.node, conn.fd);
        fprintf(stderr, "nodeweaver: node %u left (pid %d)\n", static_cast<unsigned>(conn.node),
                static_cast<int>(conn.pid));
    }
    close(conn.fd);
    server.connections.erase(it);
}

}  // namespace

int runServer(const ServerConfig& config) {
    Server server;
    server.config = config;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({config.signalFd, POLLIN, 0});
        fds.push_back({config.listenFd, POLLIN, 0});
        for (auto& [fd, conn] : server.connections) {
            short events = POLLIN;
            if (conn.outputSent < conn.output.size()) events |= POLLOUT;
            fds.push_back({fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "nodeweaver: poll: %s\n", strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(config.signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                fprintf(stderr, "nodeweaver: signal %u, stopping\n", info.ssi_signo);
                for (auto it = server.connections.begin(); it != server.connections.end();)
                    closeConnection(server, it++);
                return 0;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = server.connections.find(fds[i].fd);
            if (it == server.connections.end()) continue;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(server, it->second);
        }
        if (fds[1].revents & POLLIN) acceptAll(server);
        for (auto it = server.connections.begin(); it != server.connections.end();) {
            pump(server, it->second);
            flush(it->second);
            if (it->second.closing)
                closeConnection(server, it++);
            else
                ++it;
        }
    }
}
