// Client of nodeweaver: the register-word call of the door over a Unix stream socket.
#include "platform/exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/event_loop.h"
#include "platform/exchange_protocol.h"
#include "platform/idle.h"
#include "platform/syscalls.h"

namespace {

// Events buffered client-side; the service keeps at most its window in flight.
constexpr size_t RING_SIZE = 256;
constexpr size_t OUTPUT_SIZE = 4096;
constexpr long RECONNECT_INTERVAL_MS = 500;
constexpr int HELLO_TIMEOUT_MS = 1000;
constexpr int INFO_TIMEOUT_MS = 500;
// Frames read from the service and not yet handled.
constexpr size_t INBOX_SIZE = RING_SIZE * EXCHANGE_FRAME_SIZE;
// Output kept free for the frames that switch a pair, so that a busy output never loses one.
constexpr size_t OUTPUT_RESERVE = 4 * EXCHANGE_MAX_NODE * EXCHANGE_FRAME_SIZE;
// Pair descriptors received ahead of their PEER frames.
constexpr int HELD_FDS = 8;
constexpr int EPOLL_BATCH = 64;
// How long the rest of a pair whose sender went back to the service may take to arrive
// before the client gives up on it and reads on.
constexpr long DRAIN_LIMIT_MS = 1000;
// Ring entries that came from the service on this connection: credited when taken.
constexpr uint32_t RING_CREDITED = 1u << 24;

// A direct pair with another node.
struct Peer {
    int fd = -1;
    uint16_t pairId = 0;
    bool sending = false;  // our events for that node go over the pair (DIRECT sent)
    bool reading = false;  // its DIRECT was seen: its events are read from the pair
    bool watched = false;  // in the epoll set
    uint32_t watchedEvents = 0;
    uint8_t partial[EXCHANGE_FRAME_SIZE] = {};
    size_t partialLength = 0;
};

struct ExchangeClient {
    bool enabled = false;  // a service was found: keep reconnecting to it
    uint8_t interruptNumber = 0;
    uint8_t node = 0;  // last node registered, 0 none
    int fd = -1;
    bool helloSeen = false;
    uint16_t window = EXCHANGE_WINDOW;
    uint16_t taken = 0;                 // events taken since the last credit frame
    uint32_t ring[RING_SIZE] = {};      // code | word << 8 | RING_CREDITED
    uint32_t ringSent[RING_SIZE] = {};  // when the sender sent it (sendStamp), 0 unknown
    uint8_t ringPath[RING_SIZE] = {};   // where it came from: 0 the service, else the pair's node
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
    ExchangeHello hello = {};
    long lastAttemptMs = 0;
    ExchangeLink link = ExchangeLink::None;

    // Direct pairs.
    bool directWanted = false;   // the caller wants them
    bool directOffered = false;  // the service's hello offers them
    bool directAsked = false;    // asked on this connection
    int epollFd = -1;            // the socket and the pairs, once a pair came
    bool serviceWatched = true;  // the socket's place in the epoll set is active
    Peer peers[EXCHANGE_MAX_NODE + 1];
    int peerCount = 0;
    uint8_t inbox[INBOX_SIZE] = {};
    size_t inboxLength = 0;
    int heldFds[HELD_FDS] = {};
    int heldCount = 0;
    uint8_t draining = 0;  // node whose pair must be read to its end before the inbox goes on
    long drainDeadlineMs = 0;
};

ExchangeClient client;

bool validNode(unsigned node) { return node >= 1 && node <= EXCHANGE_MAX_NODE; }

long nowMs() {
    timespec ts;
    sysCalls().clockGettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void closePairs() {
    for (Peer& peer : client.peers) {
        if (peer.fd >= 0) sysCalls().close(peer.fd);
        peer = Peer{};
    }
    client.peerCount = 0;
    for (int i = 0; i < client.heldCount; ++i) sysCalls().close(client.heldFds[i]);
    client.heldCount = 0;
    if (client.epollFd >= 0) sysCalls().close(client.epollFd);
    client.epollFd = -1;
    client.serviceWatched = true;
    client.draining = 0;
    client.inboxLength = 0;
    client.directAsked = false;
}

void dropConnection() {
    // The pairs go with the connection: the others read what is left in them and go back to
    // the service for this node.
    closePairs();
    if (client.fd >= 0) sysCalls().close(client.fd);
    client.fd = -1;
    client.helloSeen = false;
    client.partialLength = 0;
    client.outputLength = 0;
    client.taken = 0;
    // What is buffered came on the old connection: the new one is not credited for it.
    for (size_t i = 0; i < client.ringCount; ++i)
        client.ring[(client.ringHead + i) % RING_SIZE] &= ~RING_CREDITED;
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
    if (!exchangeSocketPath(interruptNumber, path, sizeof path)) return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, strlen(path) + 1);
    int fd = sysCalls().socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (sysCalls().connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (busy) *busy = errno == EAGAIN;
        sysCalls().close(fd);
        return -1;
    }
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (sysCalls().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != sysCalls().getuid()) {
        sysCalls().close(fd);
        return -1;
    }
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

// Queues one frame and tries to send it; dropped when the service stopped reading (the frames
// that switch a pair may use the reserve). False when dropped.
bool sendFrame(uint8_t type, uint8_t byte, uint16_t word1, uint16_t word2 = 0, uint16_t word3 = 0) {
    const bool pairFrame = type == FRAME_DIRECT || type == FRAME_RELAYED;
    const size_t limit = pairFrame ? OUTPUT_SIZE : OUTPUT_SIZE - OUTPUT_RESERVE;
    if (client.fd < 0 || client.outputLength + EXCHANGE_FRAME_SIZE > limit) return false;
    ExchangeFrame frame;
    frame.type = type;
    frame.byte = byte;
    frame.word1 = word1;
    frame.word2 = word2;
    frame.word3 = word3;
    encodeFrame(frame, client.output + client.outputLength);
    client.outputLength += EXCHANGE_FRAME_SIZE;
    flushOutput();
    return true;
}

bool directAllowed() {
    const char* setting = getenv("GBNET_DIRECT");
    return client.directWanted && !(setting && strcmp(setting, "0") == 0);
}

// The sender's clock in an event: CLOCK_MONOTONIC in microseconds, the low 32 bits (never 0).
uint32_t sendStamp() {
    timespec ts;
    sysCalls().clockGettime(CLOCK_MONOTONIC, &ts);
    const uint32_t stamp = static_cast<uint32_t>(ts.tv_sec * 1000000LL + ts.tv_nsec / 1000);
    return stamp ? stamp : 1;
}

uint32_t frameStamp(const ExchangeFrame& frame) {
    return frame.word2 | static_cast<uint32_t>(frame.word3) << 16;
}

bool pushEvent(uint32_t entry, uint32_t sent, uint8_t path) {
    if (client.ringCount >= RING_SIZE) return false;
    const size_t at = (client.ringHead + client.ringCount) % RING_SIZE;
    client.ring[at] = entry;
    client.ringSent[at] = sent;
    client.ringPath[at] = path;
    ++client.ringCount;
    return true;
}

// Events read in one go from the service and from pairs are merged in the order they were sent:
// a reply never comes before what it answers because it came by another path. Each path keeps its
// own order (the service's is the order it relayed in); an event without a send time (an older
// sender) keeps its place after what was read before it.
void orderBatch(size_t from) {
    const size_t count = client.ringCount - from;
    if (count < 2) return;
    struct Entry {
        uint32_t entry, sent;
        uint8_t path;
        int64_t key;  // the send time relative to the batch's first, for the clock's wrap-around
    };
    Entry batch[RING_SIZE];
    uint32_t base = 0;
    bool paths[EXCHANGE_MAX_NODE + 1] = {};
    int pathCount = 0;
    int64_t key = INT64_MIN;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = (client.ringHead + from + i) % RING_SIZE;
        const uint32_t sent = client.ringSent[at];
        if (sent != 0 && base == 0) base = sent;
        if (sent != 0) key = static_cast<int32_t>(sent - base);
        batch[i] = {client.ring[at], sent, client.ringPath[at], key};
        if (!paths[batch[i].path]) ++pathCount;
        paths[batch[i].path] = true;
    }
    if (pathCount < 2) return;
    // Each path's next event, the earliest first (the one read first among equals).
    size_t next[EXCHANGE_MAX_NODE + 1] = {};
    bool taken[RING_SIZE] = {};
    for (size_t out = 0; out < count; ++out) {
        size_t best = count;
        for (unsigned path = 0; path <= EXCHANGE_MAX_NODE; ++path) {
            if (!paths[path]) continue;
            size_t& i = next[path];
            while (i < count && (taken[i] || batch[i].path != path)) ++i;
            if (i == count) continue;
            if (best == count || batch[i].key < batch[best].key ||
                (batch[i].key == batch[best].key && i < best))
                best = i;
        }
        taken[best] = true;
        const size_t at = (client.ringHead + from + out) % RING_SIZE;
        client.ring[at] = batch[best].entry;
        client.ringSent[at] = batch[best].sent;
        client.ringPath[at] = batch[best].path;
    }
}

void setWatch(int fd, uint32_t data, uint32_t events, bool& watched, uint32_t& watchedEvents) {
    if (client.epollFd < 0 || (watched && watchedEvents == events)) return;
    epoll_event change = {};
    change.events = events;
    change.data.u32 = data;
    if (sysCalls().epollCtl(client.epollFd, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &change) == 0) {
        watched = true;
        watchedEvents = events;
    }
}

void unwatch(Peer& peer) {
    if (client.epollFd >= 0 && peer.watched)
        sysCalls().epollCtl(client.epollFd, EPOLL_CTL_DEL, peer.fd, nullptr);
    peer.watched = false;
}

// The socket's place in the epoll set: paused while a pair is drained, so that frames the inbox
// cannot take yet do not keep waking the loop.
void watchService(bool active) {
    if (client.epollFd < 0 || client.serviceWatched == active) return;
    epoll_event change = {};
    change.events = active ? uint32_t(EPOLLIN) : 0u;
    change.data.u32 = 0;
    if (sysCalls().epollCtl(client.epollFd, EPOLL_CTL_MOD, client.fd, &change) == 0)
        client.serviceWatched = active;
}

bool makeEpoll() {
    if (client.epollFd >= 0) return true;
    int fd = sysCalls().epollCreate1(EPOLL_CLOEXEC);
    if (fd < 0) return false;
    epoll_event change = {};
    change.events = EPOLLIN;
    change.data.u32 = 0;
    if (sysCalls().epollCtl(fd, EPOLL_CTL_ADD, client.fd, &change) != 0) {
        sysCalls().close(fd);
        return false;
    }
    client.epollFd = fd;
    client.serviceWatched = true;
    return true;
}

// Closes the pair with `node`. Our events for it go through the service again (after RELAYED,
// sent once the pair is closed, so the other side finds everything we sent before its end).
void closePeer(uint8_t node) {
    Peer& peer = client.peers[node];
    if (peer.fd < 0) return;
    unwatch(peer);
    sysCalls().close(peer.fd);
    const bool wasSending = peer.sending;
    const uint16_t pairId = peer.pairId;
    peer = Peer{};
    --client.peerCount;
    if (client.draining == node) {
        client.draining = 0;
        watchService(true);
    }
    if (wasSending) sendFrame(FRAME_RELAYED, 0, node, pairId);
}

// We stop sending over the pair with `node` (it failed or is full for good): shut down, so that
// the other side's sends fail at once and its reads end after ours; what it sent before is still
// read here up to the end of the pair.
void stopSending(uint8_t node) {
    Peer& peer = client.peers[node];
    if (peer.fd < 0 || !peer.sending) return;
    sysCalls().shutdown(peer.fd, SHUT_RDWR);
    peer.sending = false;
    if (!peer.reading) setWatch(peer.fd, node, 0, peer.watched, peer.watchedEvents);
    sendFrame(FRAME_RELAYED, 0, node, peer.pairId);
}

// Reads what the pair with `node` holds, as far as the ring has room; its events are stamped as
// the pair's node (the frame keeps only the sysop bit, or "nobody"). True when the pair is empty
// or ended now, false when the ring stopped it.
bool readPeer(uint8_t node) {
    Peer& peer = client.peers[node];
    while (peer.fd >= 0 && peer.reading) {
        size_t room = (RING_SIZE - client.ringCount) * EXCHANGE_FRAME_SIZE;
        if (room <= peer.partialLength) return false;
        uint8_t buffer[RING_SIZE * EXCHANGE_FRAME_SIZE];
        const size_t want = room - peer.partialLength;
        ssize_t n = sysCalls().recv(peer.fd, buffer, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            // The end of the pair, or a failure: either way it is done with.
            closePeer(node);
            return true;
        }
        for (ssize_t at = 0; at < n; ++at) {
            peer.partial[peer.partialLength++] = buffer[at];
            if (peer.partialLength < EXCHANGE_FRAME_SIZE) continue;
            peer.partialLength = 0;
            ExchangeFrame frame = decodeFrame(peer.partial);
            if (frame.type != FRAME_EVENT) continue;
            const uint8_t from = static_cast<uint8_t>(frame.word1 & 0xFF);
            const uint8_t stamped = from == 0 ? 0 : static_cast<uint8_t>(node | (from & 0x80));
            const uint16_t word = static_cast<uint16_t>((frame.word1 & 0xFF00) | stamped);
            pushEvent(frame.byte | (static_cast<uint32_t>(word) << 8), frameStamp(frame), node);
        }
        if (static_cast<size_t>(n) < want) return true;
    }
    return true;
}

// The pair woke the loop before its sender's switch was seen: either the other side closed it
// without sending anything (dropped now), or its events wait for the switch (not watched till then).
void peerHungUpEarly(uint8_t node) {
    Peer& peer = client.peers[node];
    uint8_t byte;
    ssize_t n = sysCalls().recv(peer.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n > 0)
        unwatch(peer);
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        closePeer(node);
    else
        unwatch(peer);
}

int takeHeldFd() {
    if (client.heldCount == 0) return -1;
    int fd = client.heldFds[0];
    memmove(client.heldFds, client.heldFds + 1, sizeof(int) * static_cast<size_t>(client.heldCount - 1));
    --client.heldCount;
    return fd;
}

void takePeer(uint8_t node, uint16_t pairId) {
    int fd = takeHeldFd();
    if (fd < 0) return;
    if (!client.directAsked || !validNode(node) || node == client.node || !makeEpoll()) {
        // Not ours to use: shut down, so that the other side goes back to the service at once.
        sysCalls().shutdown(fd, SHUT_RDWR);
        sysCalls().close(fd);
        return;
    }
    if (client.peers[node].fd >= 0) closePeer(node);  // replaced by the service
    Peer& peer = client.peers[node];
    peer.fd = fd;
    peer.pairId = pairId;
    ++client.peerCount;
    setWatch(fd, node, 0, peer.watched, peer.watchedEvents);
    peer.sending = sendFrame(FRAME_DIRECT, 0, node, pairId);
}

void peerSwitched(uint8_t node, uint16_t pairId) {
    Peer& peer = client.peers[node];
    if (peer.fd < 0 || peer.pairId != pairId || peer.reading) return;
    peer.reading = true;
    setWatch(peer.fd, node, EPOLLIN, peer.watched, peer.watchedEvents);
    readPeer(node);
}

// The sender went back to the service (or left): what it left in the pair comes before anything
// after this frame, so the inbox waits until the pair has been read to its end.
void peerRelayed(uint8_t node, uint16_t pairId) {
    Peer& peer = client.peers[node];
    if (peer.fd < 0 || peer.pairId != pairId) return;
    if (!peer.reading) {
        closePeer(node);
        return;
    }
    readPeer(node);
    if (peer.fd < 0) return;
    client.draining = node;
    client.drainDeadlineMs = nowMs() + DRAIN_LIMIT_MS;
    setWatch(peer.fd, node, EPOLLIN, peer.watched, peer.watchedEvents);
    watchService(false);
}

void handleFrame(const ExchangeFrame& frame) {
    switch (frame.type) {
    case FRAME_HELLO:
        client.hello.signature = frame.word1;
        client.hello.major = static_cast<uint8_t>(frame.word2 & 0xFF);
        client.hello.minor = static_cast<uint8_t>(frame.word2 >> 8);
        client.window = frame.word3 ? frame.word3 : 1;
        if (client.window > RING_SIZE / 2) client.window = RING_SIZE / 2;
        client.directOffered = (frame.byte & EXCHANGE_FEATURE_DIRECT) != 0;
        client.helloSeen = true;
        break;
    case FRAME_EVENT:
        pushEvent(frame.byte | (static_cast<uint32_t>(frame.word1) << 8) | RING_CREDITED, frameStamp(frame),
                  0);
        break;
    case FRAME_REGISTER_REPLY:
        if (frame.word1 != client.node) break;  // answer to an earlier registration
        client.link = frame.byte == REGISTER_ACCEPTED ? ExchangeLink::Up : ExchangeLink::Refused;
        if (client.link == ExchangeLink::Up && client.directOffered && !client.directAsked && directAllowed())
            client.directAsked = sendFrame(FRAME_DIRECT_ASK, 0, client.node);
        break;
    case FRAME_PEER:
        takePeer(static_cast<uint8_t>(frame.word1), frame.word2);
        break;
    case FRAME_DIRECT:
        if (validNode(frame.word1)) peerSwitched(static_cast<uint8_t>(frame.word1), frame.word2);
        break;
    case FRAME_RELAYED:
        if (validNode(frame.word1)) peerRelayed(static_cast<uint8_t>(frame.word1), frame.word2);
        break;
    case FRAME_INFO_REPLY:
        client.infoReady = true;
        client.infoWord1 = frame.word1;
        client.infoWord2 = frame.word2;
        break;
    default:
        break;
    }
}

// Handles the frames of the inbox in order, as far as the ring has room and no pair is being
// read to its end. False when the connection is gone (a false service).
bool parseInbox() {
    size_t at = 0;
    while (client.fd >= 0 && client.inboxLength - at >= EXCHANGE_FRAME_SIZE && client.draining == 0 &&
           client.ringCount < RING_SIZE) {
        handleFrame(decodeFrame(client.inbox + at));
        at += EXCHANGE_FRAME_SIZE;
        if (client.helloSeen && client.hello.signature != EXCHANGE_SIGNATURE) {
            dropConnection();
            return false;
        }
    }
    if (client.fd < 0) return false;
    memmove(client.inbox, client.inbox + at, client.inboxLength - at);
    client.inboxLength -= at;
    return true;
}

// Keeps the pair descriptors that came with the bytes, for their PEER frames. True when any came.
bool holdDescriptors(msghdr& message) {
    bool any = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            any = true;
            if (client.heldCount < HELD_FDS)
                client.heldFds[client.heldCount++] = fd;
            else
                sysCalls().close(fd);
        }
    }
    return any;
}

// A read that brought a descriptor ends there (`more`): what follows it is read next.
ssize_t receiveFromService(uint8_t* buffer, size_t size, bool& more) {
    more = false;
    // Only a client that asked for pairs can be handed descriptors.
    if (!client.directAsked) return sysCalls().recv(client.fd, buffer, size, MSG_DONTWAIT);
    iovec iov = {buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * HELD_FDS)];
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = sysCalls().recvmsg(client.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n >= 0) more = holdDescriptors(message);
    return n;
}

// Reads what the service has sent, as far as the inbox has room, and handles it. `emptied` tells
// whether the socket has nothing more now. False when the connection is gone.
bool readService(bool& emptied) {
    emptied = false;
    while (client.fd >= 0) {
        if (!parseInbox()) return false;
        const size_t room = INBOX_SIZE - client.inboxLength;
        if (room == 0 || client.draining != 0 || client.ringCount >= RING_SIZE) return true;
        bool more = false;
        ssize_t n = receiveFromService(client.inbox + client.inboxLength, room, more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            emptied = true;
            return true;
        }
        if (n <= 0) {
            dropConnection();
            return false;
        }
        client.inboxLength += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < room && !more) {
            emptied = parseInbox() && client.inboxLength < EXCHANGE_FRAME_SIZE;
            return client.fd >= 0;
        }
    }
    return false;
}

// Gives up on a pair that does not end in time: the inbox goes on.
void checkDrainDeadline() {
    if (client.draining != 0 && nowMs() >= client.drainDeadlineMs) closePeer(client.draining);
}

// Reads the socket and every pair that has something, as far as the ring has room. False when the
// connection is gone.
bool readAvailable() {
    if (client.fd < 0) return false;
    checkDrainDeadline();
    bool emptied = false;
    if (client.epollFd < 0) {
        if (!readService(emptied)) return false;
        if (emptied) client.emptiedAt = eventLoop().polls();
        return true;
    }
    const size_t batchFrom = client.ringCount;
    if (!parseInbox()) return false;
    epoll_event ready[EPOLL_BATCH];
    int count = sysCalls().epollWait(client.epollFd, ready, EPOLL_BATCH, 0);
    bool allEmptied = count >= 0 && count < EPOLL_BATCH;
    for (int i = 0; i < count && client.fd >= 0; ++i) {
        const uint32_t node = ready[i].data.u32;
        if (node == 0) {
            // The service going away ends a wait for a pair: its end would only be read after it.
            if (client.draining != 0 && (ready[i].events & (EPOLLHUP | EPOLLERR))) closePeer(client.draining);
            if (!readService(emptied)) return false;
            allEmptied = allEmptied && emptied;
            continue;
        }
        if (!validNode(node) || client.peers[node].fd < 0) continue;
        if (!client.peers[node].reading) {
            peerHungUpEarly(static_cast<uint8_t>(node));
        } else if (!readPeer(static_cast<uint8_t>(node))) {
            allEmptied = false;
        }
    }
    if (client.fd < 0) return false;
    // A pair that ended may have let the inbox go on.
    if (!parseInbox()) return false;
    if (client.inboxLength >= EXCHANGE_FRAME_SIZE) allEmptied = false;
    if (allEmptied) client.emptiedAt = eventLoop().polls();
    orderBatch(batchFrom);
    return true;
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
    client.window = EXCHANGE_WINDOW;
    if (client.node != 0) sendFrame(FRAME_REGISTER, 0, client.node);
}

bool popEvent(uint32_t& event) {
    if (client.ringCount == 0) return false;
    event = client.ring[client.ringHead];
    client.ringHead = (client.ringHead + 1) % RING_SIZE;
    --client.ringCount;
    if ((event & RING_CREDITED) && client.fd >= 0 && ++client.taken >= (client.window + 3) / 4) {
        sendFrame(FRAME_CREDIT, 0, client.taken);
        client.taken = 0;
    }
    return true;
}

// Sends the event over every pair we send on. A full pair loses it for that node (a sync error,
// counted by the service); a failed one is left, and the service relays this event there again.
void sendDirect(uint8_t code, uint16_t word, uint32_t stamp) {
    ExchangeFrame frame;
    frame.type = FRAME_EVENT;
    frame.byte = code;
    frame.word1 = word;
    frame.word2 = static_cast<uint16_t>(stamp & 0xFFFF);
    frame.word3 = static_cast<uint16_t>(stamp >> 16);
    uint8_t bytes[EXCHANGE_FRAME_SIZE];
    encodeFrame(frame, bytes);
    for (unsigned node = 1; node <= EXCHANGE_MAX_NODE; ++node) {
        Peer& peer = client.peers[node];
        if (!peer.sending) continue;
        ssize_t n;
        do {
            n = sysCalls().send(peer.fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof bytes)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            sendFrame(FRAME_LOST, 0, static_cast<uint16_t>(node));
        else
            stopSending(static_cast<uint8_t>(node));
    }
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
    while (!client.helloSeen) {
        long left = deadline - nowMs();
        if (left <= 0) break;
        waitDescriptor(fd, POLLIN, static_cast<int>(left));
        uint8_t byte;
        ssize_t n = sysCalls().recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) break;
        client.partial[client.partialLength++] = byte;
        if (client.partialLength == EXCHANGE_FRAME_SIZE) {
            client.partialLength = 0;
            ExchangeFrame frame = decodeFrame(client.partial);
            if (frame.type != FRAME_HELLO) break;
            handleFrame(frame);
        }
    }
    if (!client.helloSeen) {
        exchangeDisconnect();
        return false;
    }
    hello = client.hello;
    client.enabled = true;
    client.link = ExchangeLink::Pending;
    client.interruptNumber = interruptNumber;
    return true;
}

void exchangeCall(uint16_t ax, uint16_t dx, uint16_t& axOut, uint16_t& dxOut) {
    uint8_t function = static_cast<uint8_t>(ax >> 8);
    axOut = 0;
    dxOut = 0;
    if (function == EXCHANGE_POLL) axOut = EXCHANGE_NOTHING;
    if (!client.enabled) return;
    reconnectIfDue();
    if (client.outputLength) flushOutput();

    switch (function) {
    case EXCHANGE_SEND:
        // A refused client holds no node to send as: the service would only refuse it.
        if (client.link == ExchangeLink::Refused) break;
        {
            const uint32_t stamp = sendStamp();
            if (client.peerCount > 0) sendDirect(static_cast<uint8_t>(ax & 0xFF), dx, stamp);
            // The service relays it to the nodes without a pair (and to none when every node has one).
            sendFrame(FRAME_SEND, static_cast<uint8_t>(ax & 0xFF), dx, static_cast<uint16_t>(stamp & 0xFFFF),
                      static_cast<uint16_t>(stamp >> 16));
            break;
        }
    case EXCHANGE_POLL: {
        if (client.ringCount == 0 && client.inboxLength >= EXCHANGE_FRAME_SIZE) parseInbox();
        if (client.ringCount == 0 && !socketKnownEmpty()) readAvailable();
        uint32_t event;
        if (popEvent(event)) {
            axOut = static_cast<uint16_t>(event & 0xFF);
            dxOut = static_cast<uint16_t>((event >> 8) & 0xFFFF);
        }
        break;
    }
    case EXCHANGE_REGISTER:
        client.node = static_cast<uint8_t>(dx & 0xFF);
        sendFrame(FRAME_REGISTER, 0, client.node);
        break;
    case EXCHANGE_INFO: {
        client.infoReady = false;
        sendFrame(FRAME_INFO, 0, dx);
        long deadline = nowMs() + INFO_TIMEOUT_MS;
        while (client.fd >= 0 && !client.infoReady) {
            long left = deadline - nowMs();
            if (left <= 0) break;
            if (client.ringCount == RING_SIZE) break;
            if (client.inboxLength >= EXCHANGE_FRAME_SIZE ||
                waitDescriptor(exchangeFd(), POLLIN, static_cast<int>(left)) != 0)
                readAvailable();
        }
        if (client.infoReady) {
            axOut = client.infoWord1;
            dxOut = client.infoWord2;
            client.infoReady = false;
        }
        break;
    }
    default:
        break;
    }
}

int exchangeFd() {
    if (client.fd < 0) return -1;
    return client.epollFd >= 0 ? client.epollFd : client.fd;
}

bool exchangePending() {
    return client.ringCount > 0 ||
           (client.fd >= 0 && client.draining == 0 && client.inboxLength >= EXCHANGE_FRAME_SIZE);
}

void exchangeUseDirect(bool wanted) { client.directWanted = wanted; }

int exchangeDirectPeers() { return client.peerCount; }

int exchangeWakeInMs() {
    if (client.draining == 0) return -1;
    const long left = client.drainDeadlineMs - nowMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void exchangeWaitsInLoop(bool onlyThere) { client.loopWaits = onlyThere; }

ExchangeLink exchangeLink() { return client.link; }

void exchangeDisconnect() {
    if (client.fd >= 0) sysCalls().close(client.fd);
    closePairs();
    const bool loopWaits = client.loopWaits;
    const bool directWanted = client.directWanted;
    client = ExchangeClient{};
    client.loopWaits = loopWaits;
    client.directWanted = directWanted;
}
