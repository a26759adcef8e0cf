// Client of the inter-node exchange service (the nodeweaver daemon).
//
// The door reaches the service through one call with the register words of the
// original interrupt interface. The daemon pushes events to the client, which buffers
// them; a poll then usually costs no system call. The client remembers the node it
// registered: when the service goes away and comes back it reconnects and registers
// again on its own, from inside exchangeCall, without ever blocking the door.
#pragma once

#include <cstdint>

// Hello of the service: signature 0x4E57 when it is the real thing, and its version.
struct ExchangeHello {
    uint16_t signature;
    uint8_t major;
    uint8_t minor;
};

constexpr uint16_t EXCHANGE_SIGNATURE = 0x4E57;

// Function numbers: the high byte of ax in exchangeCall.
constexpr uint8_t EXCHANGE_SEND = 0;      // ax low = code, dx = target*256 + fromNode
constexpr uint8_t EXCHANGE_POLL = 1;      // dx = node
constexpr uint8_t EXCHANGE_REGISTER = 2;  // dx = node
constexpr uint8_t EXCHANGE_INFO = 3;      // dx = node

// axOut of a poll when no event waits.
constexpr uint16_t EXCHANGE_NOTHING = 0xFFFF;

// Connects to the service for this interrupt number (socket <dir>/int-<hex>, the
// directory from NODEWEAVER_DIR or ${XDG_RUNTIME_DIR:-/tmp}/nodeweaver-<uid>).
// False when there is no service (no socket, refused, not our user, no hello within
// about a second). The door checks hello.signature == EXCHANGE_SIGNATURE itself.
// A second call first drops the current connection.
bool exchangeConnect(uint8_t interruptNumber, ExchangeHello& hello);

// The interrupt call, word for word as the register interface: ax = function*256 +
// data byte, dx = data word; results in axOut/dxOut.
//   poll: axOut EXCHANGE_NOTHING when nothing waits, else low byte = code (high 0)
//         and dxOut = target*256 + fromNode; one event per call, oldest first.
//   info: axOut low = nodes supported, high = environment, dxOut = sync errors
//         (events dropped for the node in dx because its queue was full); 0/0 when
//         the service does not answer.
//   send, register and unknown functions: axOut = dxOut = 0.
// Never blocks for long (info waits at most about half a second for its answer).
// Sends while disconnected are dropped. Call it regularly: reconnecting after a
// restart of the service happens here (attempts at most every half second).
void exchangeCall(uint16_t ax, uint16_t dx, uint16_t& axOut, uint16_t& dxOut);

// Socket to watch with poll() for POLLIN (events arriving, or the service going away);
// -1 while not connected. It may change after a reconnect: ask again before each wait.
int exchangeFd();

// True when an event is already buffered client-side: the idle wait must not sleep.
bool exchangePending();

// The caller promises to wait for the socket only in the wait loop (waitForInput), never with a
// poll of its own: a poll for events then skips asking a socket the loop already found empty.
void exchangeWaitsInLoop(bool onlyThere);

// State of the link to the service, for telling the caller and the sysop when it changes.
enum class ExchangeLink : uint8_t {
    None,     // no service (never found, or disconnected on purpose)
    Pending,  // connected; the first registration is not answered yet
    Up,       // connected and the service accepted the node
    Down,     // the connection was lost; reconnecting
    Refused,  // the service refused the node: another connection holds it. It stays
              // so, across reconnects, until a registration is accepted
};
ExchangeLink exchangeLink();

// Closes the connection and forgets the node and the service (no reconnecting).
void exchangeDisconnect();
