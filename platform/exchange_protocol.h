// Wire format between the exchange client (platform/exchange.cpp) and nodeweaver.
//
// A Unix stream socket carries fixed frames of 8 bytes:
//   byte 0     frame type (below)
//   byte 1     data byte (an event code)
//   bytes 2-3  word 1, little-endian
//   bytes 4-5  word 2, little-endian
//   bytes 6-7  word 3, little-endian
// Unused fields are 0. A posted line's SEND carries the check of its slot (low 16 bits in word 2,
// high in word 3), and the service passes it on in the EVENT unchanged; a peer that predates the
// check sends 0 there and ignores it, which leaves the reader to the slot's sender and room alone.
// The service speaks first (HELLO) and answers every REGISTER with a
// REGISTER_REPLY: a node that another live connection holds is refused, never taken over,
// and a connection that has not registered within the service's grace is closed. It
// pushes EVENT frames to a registered connection as events arrive, never more than
// `window` of them ahead of what the client has handed back as CREDIT. Events that
// cannot be pushed wait in the service's bounded queue of that node; beyond it they are
// dropped and counted as sync errors, and the sender whose event was dropped is told with
// UNDELIVERED, once for each node until that node's queue has run empty again; the node itself
// hears their count with LOST once its queue has run empty. Neither takes credit. The service never
// blocks on a slow client.
//
// A door that ends cleanly sends LEAVE for its node before it closes; the service lets the node
// go without a word. When a connection holding a node closes (or is found hung up) without that,
// the service tells every other registered connection with NODE_GONE, after the events that
// node sent before: a killed door's node can be cleared at once. NODE_GONE takes no credit (it is
// no event), and a client that predates it ignores the frame, as it ignores every type it does
// not know; a service that predates LEAVE drops the connection that sends it, which is what the
// client was about to do.
#pragma once

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

constexpr size_t EXCHANGE_FRAME_SIZE = 8;

enum ExchangeFrameType : uint8_t {
    FRAME_HELLO = 'H',           // service: word1 signature, word2 major + minor*256, word3 window
    FRAME_REGISTER = 'R',        // client: word1 node
    FRAME_REGISTER_REPLY = 'r',  // service: byte RegisterResult, word1 node
    FRAME_SEND = 'S',            // client: byte code, word1 target*256 + fromNode, words 2-3 check
    FRAME_INFO = 'I',            // client: word1 node
    FRAME_INFO_REPLY = 'i',      // service: word1 nodes + environment*256, word2 sync errors
    FRAME_EVENT = 'E',           // service: byte code, word1 target*256 + fromNode, words 2-3 check
    FRAME_CREDIT = 'C',          // client: word1 events taken since the last credit
    FRAME_LEAVE = 'L',           // client: word1 its node, let go on a clean exit
    FRAME_NODE_GONE = 'G',       // service: word1 a node whose connection closed without a leave
    FRAME_UNDELIVERED = 'U',     // service: word1 a node that this sender's events no longer reach
    FRAME_LOST = 'D',            // service: word1 events dropped for this node before this frame
};

// Answer to a registration. Clients that predate it ignore the frame.
enum RegisterResult : uint8_t {
    REGISTER_ACCEPTED = 0,  // the connection holds the node now
    REGISTER_HELD = 1,      // another live connection holds the node
    REGISTER_BAD_NODE = 2,  // not a node number the service accepts
};

struct ExchangeFrame {
    uint8_t type = 0;
    uint8_t byte = 0;
    uint16_t word1 = 0;
    uint16_t word2 = 0;
    uint16_t word3 = 0;
};

// Events a connection may have in flight (pushed, not yet credited back).
constexpr uint16_t EXCHANGE_WINDOW = 64;
// Node numbers the service accepts: 1 .. EXCHANGE_MAX_NODE.
constexpr uint8_t EXCHANGE_MAX_NODE = 49;
// Environment number reported by the information call: 1 = POSIX host, the service is
// a daemon reached over a Unix stream socket.
constexpr uint8_t EXCHANGE_ENVIRONMENT = 1;
// Version the service announces.
constexpr uint8_t EXCHANGE_VERSION_MAJOR = 7;
constexpr uint8_t EXCHANGE_VERSION_MINOR = 2;

inline void encodeFrame(const ExchangeFrame& frame, uint8_t* out) {
    out[0] = frame.type;
    out[1] = frame.byte;
    out[2] = static_cast<uint8_t>(frame.word1 & 0xFF);
    out[3] = static_cast<uint8_t>(frame.word1 >> 8);
    out[4] = static_cast<uint8_t>(frame.word2 & 0xFF);
    out[5] = static_cast<uint8_t>(frame.word2 >> 8);
    out[6] = static_cast<uint8_t>(frame.word3 & 0xFF);
    out[7] = static_cast<uint8_t>(frame.word3 >> 8);
}

inline ExchangeFrame decodeFrame(const uint8_t* in) {
    ExchangeFrame frame;
    frame.type = in[0];
    frame.byte = in[1];
    frame.word1 = static_cast<uint16_t>(in[2] | (in[3] << 8));
    frame.word2 = static_cast<uint16_t>(in[4] | (in[5] << 8));
    frame.word3 = static_cast<uint16_t>(in[6] | (in[7] << 8));
    return frame;
}

const char* configuredSocketDir();  // platform/config_file.h

// Directory of the service sockets: the configuration's socket_dir (its command line, then
// NODEWEAVER_DIR, then the file), else ${XDG_RUNTIME_DIR:-/tmp}/nodeweaver-<uid>. False when
// it does not fit.
inline bool exchangeSocketDir(char* out, size_t size) {
    const char* dir = configuredSocketDir();
    int n;
    if (dir && *dir) {
        n = snprintf(out, size, "%s", dir);
    } else {
        const char* base = getenv("XDG_RUNTIME_DIR");
        if (!base || !*base) base = "/tmp";
        n = snprintf(out, size, "%s/nodeweaver-%u", base, static_cast<unsigned>(getuid()));
    }
    return n > 0 && static_cast<size_t>(n) < size;
}

// Socket of the service for an interrupt number: <dir>/int-<hex>, hex in lower case.
// False when the path does not fit (a Unix socket path holds at most 107 bytes).
inline bool exchangeSocketPath(uint8_t interruptNumber, char* out, size_t size) {
    char dir[256];
    if (!exchangeSocketDir(dir, sizeof dir)) return false;
    int n = snprintf(out, size, "%s/int-%x", dir, static_cast<unsigned>(interruptNumber));
    return n > 0 && static_cast<size_t>(n) < size && n < 108;
}
