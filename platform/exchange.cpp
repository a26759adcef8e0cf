// Client of nodeweaver: the typed calls of the door over a Unix stream socket.
#include "platform/exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/event_loop.h"
#include "platform/exchange_protocol.h"
#include "platform/socket_access.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

// Events buffered client-side; the service keeps at most its window in flight.
constexpr size_t RING_SIZE = 256;
constexpr size_t OUTPUT_SIZE = 4096;
constexpr long RECONNECT_INTERVAL_MS = 500;
// A refused registration is asked for again at this pace: the node is free soon after its holder
// goes.
constexpr long REREGISTER_INTERVAL_MS = 1000;
constexpr int HELLO_TIMEOUT_MS = 1000;
constexpr int INFO_TIMEOUT_MS = 500;

struct ExchangeClient {
    bool enabled = false;  // a service was found: keep reconnecting to it
    uint8_t interruptNumber = 0;
    uint8_t node = 0;  // last node registered, 0 none
    int fd = -1;
    bool helloSeen = false;
    uint16_t window = EXCHANGE_WINDOW;
    uint16_t taken = 0;             // events taken since the last credit frame
    size_t fromEarlier = 0;         // buffered events of a previous connection (not credited)
    uint64_t ring[RING_SIZE] = {};  // code | word1 << 8 | word2 << 24 | word3 << 40
    bool ringGone[RING_SIZE] = {};  // the entry is the service's node-gone word (word: the node)
    size_t ringHead = 0;
    size_t ringCount = 0;
    uint8_t partial[EXCHANGE_FRAME_SIZE] = {};
    size_t partialLength = 0;
    uint64_t emptiedAt = 0;  // the wait loop's poll number when the socket was last known empty
    bool loopWaits = false;  // the caller waits for the socket only in the wait loop
    uint8_t output[OUTPUT_SIZE] = {};
    size_t outputLength = 0;
    bool infoReady = false;
    uint16_t infoWord1 = 0;
    uint16_t infoWord2 = 0;
    uint32_t sendsDropped = 0;  // events not sent since the last look: the service did not take them
    uint64_t undelivered = 0;
    uint32_t lostHere = 0;  // events the service told it dropped for this node   // bit n: the service told
                            // that this node's events stopped reaching node n
    ExchangeHello hello = {};
    long lastAttemptMs = 0;
    long lastRegisterMs = 0;
    ExchangeLink link = ExchangeLink::None;
    uint8_t refusal = 0;       // the RegisterResult of the last refusal
    bool reportsGone = false;  // the caller takes node-gone words from exchangePoll
    ExchangeProblem problem;
};

ExchangeClient client;
uint32_t connectionsMade = 0;

long nowMs() {
    timespec ts;
    sysCalls().clockGettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void noteProblem(ExchangeFailure failure, int error = 0, unsigned peerUid = 0) {
    client.problem.failure = failure;
    client.problem.error = error;
    client.problem.peerUid = peerUid;
    client.problem.ownUid = static_cast<unsigned>(sysCalls().getuid());
}

void dropConnection() {
    if (client.fd >= 0 && !client.helloSeen && client.problem.failure == ExchangeFailure::None)
        noteProblem(ExchangeFailure::Closed);
    if (client.fd >= 0) sysCalls().close(client.fd);
    client.fd = -1;
    client.helloSeen = false;
    client.partialLength = 0;
    client.outputLength = 0;
    client.taken = 0;
    client.fromEarlier = client.ringCount;
    client.infoReady = false;
    client.lastAttemptMs = nowMs();
    // A refusal stands until a registration is accepted, so a node that stays held is
    // reported once, not at every reconnect.
    if (client.link != ExchangeLink::Refused) client.link = ExchangeLink::Down;
}

// Connects without waiting; the service must run as our user. -1 when nobody answers;
// `busy` tells when the service's queue of new connections was full.
int openSocket(uint8_t interruptNumber, bool* busy = nullptr) {
    char path[sizeof(sockaddr_un::sun_path)];
    if (!exchangeSocketPath(interruptNumber, path, sizeof path)) {
        noteProblem(ExchangeFailure::BadPath);
        return -1;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, strlen(path) + 1);
    int fd = sysCalls().socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        noteProblem(ExchangeFailure::NoSocket, errno);
        return -1;
    }
    if (sysCalls().connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (busy) *busy = error == EAGAIN;
        noteProblem(error == EAGAIN ? ExchangeFailure::Busy : ExchangeFailure::NoSocket, error);
        sysCalls().close(fd);
        return -1;
    }
    // The service of this user, or with a socket group the one of the directory's owner.
    char dir[256];
    SocketAccess access;
    std::string error;
    if (!exchangeSocketDir(dir, sizeof dir) || !socketAccessConfigured(access, error) ||
        !serviceTrusted(fd, dir, access)) {
        struct ucred peer = {};
        socklen_t length = sizeof peer;
        if (sysCalls().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) peer.uid = 0;
        noteProblem(ExchangeFailure::Untrusted, 0, static_cast<unsigned>(peer.uid));
        sysCalls().close(fd);
        return -1;
    }
    // Until its hello comes, a close is the service refusing this connection.
    noteProblem(ExchangeFailure::None);
    return fd;
}

void flushOutput() {
    size_t sent = 0;
    while (client.fd >= 0 && sent < client.outputLength) {
        ssize_t n = sysCalls().send(client.fd, client.output + sent, client.outputLength - sent,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            dropConnection();
            return;
        }
    }
    memmove(client.output, client.output + sent, client.outputLength - sent);
    client.outputLength -= sent;
}

// Queues one frame and tries to send it; dropped when the service stopped reading.
void sendFrame(uint8_t type, uint8_t byte, uint16_t word1, uint16_t word2 = 0, uint16_t word3 = 0) {
    if (client.fd < 0) return;
    if (client.outputLength + EXCHANGE_FRAME_SIZE > OUTPUT_SIZE) {
        // The service stopped taking what this node sends: an event lost here is told.
        if (type == FRAME_SEND) ++client.sendsDropped;
        return;
    }
    ExchangeFrame frame;
    frame.type = type;
    frame.byte = byte;
    frame.word1 = word1;
    frame.word2 = word2;
    frame.word3 = word3;
    encodeFrame(frame, client.output + client.outputLength);
    client.outputLength += EXCHANGE_FRAME_SIZE;
    flushOutput();
}

void handleFrame(const ExchangeFrame& frame) {
    switch (frame.type) {
    case FRAME_HELLO:
        client.hello.signature = frame.word1;
        client.hello.major = static_cast<uint8_t>(frame.word2 & 0xFF);
        client.hello.minor = static_cast<uint8_t>(frame.word2 >> 8);
        client.window = frame.word3 ? frame.word3 : 1;
        if (client.window > RING_SIZE / 2) client.window = RING_SIZE / 2;
        client.helloSeen = true;
        if (frame.word1 != EXCHANGE_SIGNATURE) noteProblem(ExchangeFailure::BadSignature);
        break;
    case FRAME_EVENT:
        if (client.ringCount < RING_SIZE) {
            client.ring[(client.ringHead + client.ringCount) % RING_SIZE] =
                frame.byte | (static_cast<uint64_t>(frame.word1) << 8) |
                (static_cast<uint64_t>(frame.word2) << 24) | (static_cast<uint64_t>(frame.word3) << 40);
            ++client.ringCount;
        }
        break;
    case FRAME_REGISTER_REPLY:
        if (frame.word1 != client.node) break;  // answer to an earlier registration
        client.link = frame.byte == REGISTER_ACCEPTED ? ExchangeLink::Up : ExchangeLink::Refused;
        if (frame.byte != REGISTER_ACCEPTED) client.refusal = frame.byte;
        break;
    case FRAME_NODE_GONE:
        // In order with the events: what the node sent before comes first.
        if (client.reportsGone && client.ringCount < RING_SIZE && frame.word1 >= 1 && frame.word1 <= 0xFF) {
            const size_t at = (client.ringHead + client.ringCount) % RING_SIZE;
            client.ring[at] = static_cast<uint32_t>(frame.word1 & 0xFF) << 8;
            client.ringGone[at] = true;
            ++client.ringCount;
        }
        break;
    case FRAME_INFO_REPLY:
        client.infoReady = true;
        client.infoWord1 = frame.word1;
        client.infoWord2 = frame.word2;
        break;
    case FRAME_LOST:
        client.lostHere += frame.word1;
        break;
    case FRAME_UNDELIVERED:
        if (frame.word1 >= 1 && frame.word1 <= EXCHANGE_MAX_NODE)
            client.undelivered |= uint64_t(1) << frame.word1;
        break;
    default:
        break;
    }
}

// Reads what the service has sent, as far as the ring has room. False when the
// connection is gone.
bool readAvailable() {
    while (client.fd >= 0) {
        size_t room = (RING_SIZE - client.ringCount) * EXCHANGE_FRAME_SIZE;
        if (room == 0) return true;
        uint8_t buffer[RING_SIZE * EXCHANGE_FRAME_SIZE];
        size_t want = room - client.partialLength;
        ssize_t n = sysCalls().recv(client.fd, buffer, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            client.emptiedAt = eventLoop().polls();
            return true;
        }
        if (n <= 0) {
            dropConnection();
            return false;
        }
        for (ssize_t at = 0; at < n; ++at) {
            client.partial[client.partialLength++] = buffer[at];
            if (client.partialLength == EXCHANGE_FRAME_SIZE) {
                client.partialLength = 0;
                handleFrame(decodeFrame(client.partial));
            }
        }
        if (client.helloSeen && client.hello.signature != EXCHANGE_SIGNATURE) {
            dropConnection();
            return false;
        }
        if (static_cast<size_t>(n) < want) {
            client.emptiedAt = eventLoop().polls();
            return true;
        }
    }
    return false;
}

// True when the socket is known to hold nothing new: the client's last read emptied it, or the
// wait loop's last look found it empty, and the loop has not seen it readable since. The service
// pushes events, so what arrives after that waits for the loop's next look, which the door makes
// before it sleeps; a read now would only answer "nothing".
bool socketKnownEmpty() {
    const int watch = idleExchangeWatch();
    if (!client.loopWaits || watch == 0 || client.fd < 0) return false;
    if (eventLoop().lookedAt(watch) <= client.emptiedAt) return true;
    if (eventLoop().lastRevents(watch) != 0) return false;
    client.emptiedAt = eventLoop().polls();
    return true;
}

// After the service went away: one non-blocking attempt every half second.
void reconnectIfDue() {
    if (!client.enabled || client.fd >= 0) return;
    long now = nowMs();
    if (now - client.lastAttemptMs < RECONNECT_INTERVAL_MS) return;
    client.lastAttemptMs = now;
    int fd = openSocket(client.interruptNumber);
    if (fd < 0) return;
    client.fd = fd;
    ++connectionsMade;
    client.window = EXCHANGE_WINDOW;
    if (client.node != 0) {
        sendFrame(FRAME_REGISTER, 0, client.node);
        client.lastRegisterMs = now;
    }
}

// A refused node is asked for again on the same connection once in a while: it is the service's
// as soon as its holder lets it go.
void reregisterIfDue() {
    if (client.link != ExchangeLink::Refused || client.fd < 0 || client.node == 0) return;
    const long now = nowMs();
    if (now - client.lastRegisterMs < REREGISTER_INTERVAL_MS) return;
    client.lastRegisterMs = now;
    sendFrame(FRAME_REGISTER, 0, client.node);
}

bool popEvent(uint64_t& event, bool& gone) {
    if (client.ringCount == 0) return false;
    event = client.ring[client.ringHead];
    gone = client.ringGone[client.ringHead];
    client.ringGone[client.ringHead] = false;
    client.ringHead = (client.ringHead + 1) % RING_SIZE;
    --client.ringCount;
    if (client.fromEarlier > 0) {
        --client.fromEarlier;
    } else if (gone) {
        // The node-gone word takes no credit.
    } else if (client.fd >= 0 && ++client.taken >= (client.window + 3) / 4) {
        sendFrame(FRAME_CREDIT, 0, client.taken);
        client.taken = 0;
    }
    return true;
}

}  // namespace

bool exchangeConnect(uint8_t interruptNumber, ExchangeHello& hello) {
    exchangeDisconnect();
    long deadline = nowMs() + HELLO_TIMEOUT_MS;
    bool busy = false;
    int fd = openSocket(interruptNumber, &busy);
    // A flood of connections may fill the service's queue for a moment: wait for room.
    while (fd < 0 && busy && nowMs() < deadline) {
        loopSleepMs(10);
        busy = false;
        fd = openSocket(interruptNumber, &busy);
    }
    if (fd < 0) return false;
    client.fd = fd;
    client.interruptNumber = interruptNumber;
    // The service speaks first: its hello is read whole in one read when it is there, which it
    // usually is by now; a short read waits for the rest. Nothing past the hello is taken.
    while (!client.helloSeen) {
        ssize_t n = sysCalls().recv(fd, client.partial + client.partialLength,
                                    EXCHANGE_FRAME_SIZE - client.partialLength, MSG_DONTWAIT);
        if (n > 0) {
            client.partialLength += static_cast<size_t>(n);
            if (client.partialLength < EXCHANGE_FRAME_SIZE) continue;
            client.partialLength = 0;
            ExchangeFrame frame = decodeFrame(client.partial);
            if (frame.type != FRAME_HELLO) break;
            handleFrame(frame);
            break;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            noteProblem(ExchangeFailure::Closed);
            break;
        }
        long left = deadline - nowMs();
        if (left <= 0) {
            noteProblem(ExchangeFailure::NoHello);
            break;
        }
        if (errno != EINTR) waitDescriptor(fd, POLLIN, static_cast<int>(left));
    }
    if (!client.helloSeen) {
        const ExchangeProblem problem = client.problem;
        exchangeDisconnect();
        client.problem = problem;
        client.interruptNumber = interruptNumber;
        return false;
    }
    hello = client.hello;
    ++connectionsMade;
    client.enabled = true;
    client.link = ExchangeLink::Pending;
    client.interruptNumber = interruptNumber;
    return true;
}

namespace {

// What every call does first: reconnect when due and send what is still queued. False while
// there is no service.
bool prepareCall() {
    if (!client.enabled) return false;
    reconnectIfDue();
    reregisterIfDue();
    if (client.outputLength) flushOutput();
    return true;
}

}  // namespace

void exchangeKeepLooking(uint8_t interruptNumber) {
    const ExchangeProblem problem = client.problem;
    exchangeDisconnect();
    client.problem = problem;
    client.enabled = true;
    client.interruptNumber = interruptNumber;
    client.link = ExchangeLink::Down;
    client.lastAttemptMs = nowMs();
}

bool exchangeHelloSeen(ExchangeHello& hello) {
    if (client.fd < 0 || !client.helloSeen) return false;
    hello = client.hello;
    return true;
}

ExchangeProblem exchangeProblem() { return client.problem; }

uint32_t exchangeConnections() { return connectionsMade; }

void exchangeRegister(uint8_t node) {
    client.node = node;
    if (!prepareCall()) return;
    sendFrame(FRAME_REGISTER, 0, client.node);
    client.lastRegisterMs = nowMs();
}

void exchangeSend(const ExchangeEvent& event) {
    if (!prepareCall()) return;
    // A refused client holds no node to send as: the service would only refuse it.
    if (client.link != ExchangeLink::Refused)
        sendFrame(FRAME_SEND, event.code, static_cast<uint16_t>(event.target << 8 | event.fromNode),
                  static_cast<uint16_t>(event.check & 0xFFFF), static_cast<uint16_t>(event.check >> 16));
}

bool exchangePoll(ExchangeEvent& event) {
    if (!prepareCall()) return false;
    if (client.ringCount == 0 && !socketKnownEmpty()) readAvailable();
    uint64_t taken;
    bool gone = false;
    if (!popEvent(taken, gone)) return false;
    event.code = static_cast<uint8_t>(taken & 0xFF);
    event.fromNode = static_cast<uint8_t>(taken >> 8);
    event.target = static_cast<uint8_t>(taken >> 16);
    event.check = static_cast<uint32_t>(taken >> 24);
    event.gone = gone;
    return true;
}

uint32_t exchangeLostHere() {
    const uint32_t lost = client.lostHere;
    client.lostHere = 0;
    return lost;
}

uint32_t exchangeSendsDropped() {
    const uint32_t dropped = client.sendsDropped;
    client.sendsDropped = 0;
    return dropped;
}

uint8_t exchangeUndelivered() {
    if (client.undelivered == 0) return 0;  // asked on every wake; mostly nothing
    for (uint8_t node = 1; node <= EXCHANGE_MAX_NODE; ++node) {
        const uint64_t bit = uint64_t(1) << node;
        if (client.undelivered & bit) {
            client.undelivered &= ~bit;
            return node;
        }
    }
    return 0;
}

ExchangeInfo exchangeInfo(uint8_t node) {
    ExchangeInfo info;
    if (!prepareCall()) return info;
    client.infoReady = false;
    sendFrame(FRAME_INFO, 0, node);
    long deadline = nowMs() + INFO_TIMEOUT_MS;
    while (client.fd >= 0 && !client.infoReady) {
        long left = deadline - nowMs();
        if (left <= 0) break;
        if (client.ringCount == RING_SIZE) break;
        if (waitDescriptor(client.fd, POLLIN, static_cast<int>(left)) != 0) readAvailable();
    }
    if (client.infoReady) {
        info.nodes = static_cast<uint8_t>(client.infoWord1 & 0xFF);
        info.environment = static_cast<uint8_t>(client.infoWord1 >> 8);
        info.syncErrors = client.infoWord2;
        client.infoReady = false;
    }
    return info;
}

int exchangeFd() { return client.fd; }

bool exchangePending() { return client.ringCount > 0; }

void exchangeWaitsInLoop(bool onlyThere) { client.loopWaits = onlyThere; }

void exchangeReportsGone(bool wanted) { client.reportsGone = wanted; }

ExchangeLink exchangeLink() { return client.link; }

uint8_t exchangeRefusal() { return client.refusal; }

void exchangeDisconnect() {
    // A node the service holds for this connection is let go in words: nobody is told it vanished.
    if (client.fd >= 0 && client.node != 0 && client.link != ExchangeLink::Refused) {
        sendFrame(FRAME_LEAVE, 0, client.node);
    }
    if (client.fd >= 0) sysCalls().close(client.fd);
    const bool loopWaits = client.loopWaits;
    const bool reportsGone = client.reportsGone;
    client = ExchangeClient{};
    client.loopWaits = loopWaits;
    client.reportsGone = reportsGone;
}
