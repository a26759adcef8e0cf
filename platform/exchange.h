// Client of the inter-node exchange service (the nodeweaver daemon).
//
// The door reaches the service through a few typed calls (register, send, poll, information).
// The daemon pushes events to the client, which buffers
// them; a poll then usually costs no system call. The client remembers the node it
// registered: when the service goes away and comes back it reconnects and registers
// again on its own, from inside those calls, without ever blocking the door.
#pragma once

#include <cstdint>

// Hello of the service: signature 0x4E57 when it is the real thing, and its version.
struct ExchangeHello {
    uint16_t signature;
    uint8_t major;
    uint8_t minor;
};

constexpr uint16_t EXCHANGE_SIGNATURE = 0x4E57;

// One event as the service carries it: a code and the words of who sent it to whom.
struct ExchangeEvent {
    uint8_t code = 0;
    uint8_t target = 0;
    uint8_t fromNode = 0;
    uint32_t check = 0;  // a posted line's check, in words 2 and 3 of the frame (0: none)
    // The service's word that node fromNode's connection closed without a leave (code and target
    // 0); only for a client that asked for it (exchangeReportsGone).
    bool gone = false;
};

// Why the last attempt to reach the service failed.
enum class ExchangeFailure : uint8_t {
    None,
    BadPath,       // the socket's path does not fit (a Unix socket path holds 107 bytes)
    NoSocket,      // the connect failed (error: its errno; ENOENT: nothing listens there)
    Busy,          // the service's queue of new connections was full
    Untrusted,     // the process that answers is not one to trust (peerUid: its user)
    Closed,        // the service closed the connection before its hello (it refused us)
    NoHello,       // no hello in time
    BadSignature,  // what answers is not the service
};
struct ExchangeProblem {
    ExchangeFailure failure = ExchangeFailure::None;
    int error = 0;
    unsigned peerUid = 0;
    unsigned ownUid = 0;  // this process's user, for the text
};
// The reason of the last failed attempt; None once a hello came on the current connection.
ExchangeProblem exchangeProblem();

// Answer of the information call; all 0 when the service did not answer.
struct ExchangeInfo {
    uint8_t nodes = 0;        // nodes the service supports
    uint8_t environment = 0;  // EXCHANGE_ENVIRONMENT of the service
    uint16_t syncErrors = 0;  // events dropped for the node because its queue was full
    bool answered() const { return nodes != 0 || environment != 0 || syncErrors != 0; }
};

// Connects to the service for this interrupt number (socket <dir>/int-<hex>, the
// directory from NODEWEAVER_DIR or ${XDG_RUNTIME_DIR:-/tmp}/nodeweaver-<uid>).
// False when there is no service (no socket, refused, not our user, no hello within
// about a second). The door checks hello.signature == EXCHANGE_SIGNATURE itself.
// A second call first drops the current connection.
bool exchangeConnect(uint8_t interruptNumber, ExchangeHello& hello);

// After a failed exchangeConnect: keeps looking for the service of this interrupt number from
// inside the calls below, as after a lost connection (link Down until a registration is answered).
void exchangeKeepLooking(uint8_t interruptNumber);
// The hello of the current connection once it came; false before.
bool exchangeHelloSeen(ExchangeHello& hello);
// Connections made so far (each reconnect counts one): a caller tells a new registration from
// the one it saw.
uint32_t exchangeConnections();

// The calls below never block for long (the information call waits at most about half a
// second for its answer) and do nothing while there is no service. Call them regularly:
// reconnecting after a restart of the service happens inside them (attempts at most every half
// second), and so does the registration again of the node last registered.

// Registers this connection as `node`; the answer shows in exchangeLink().
void exchangeRegister(uint8_t node);
// Sends an event to the service; dropped while disconnected or refused.
void exchangeSend(const ExchangeEvent& event);
// Takes the oldest event waiting for this node; false when none waits.
bool exchangePoll(ExchangeEvent& event);
// Events the service told it dropped for this node (its queue was full) since the last call; the
// count starts again at 0. Read with the events.
uint32_t exchangeLostHere();
// Events this client could not send since the last call (the service stopped reading them and
// the client's buffer was full); the count starts again at 0.
uint32_t exchangeSendsDropped();
// A node the service told this node's events no longer reach (its queue overflowed), each told
// once until its queue runs empty again; 0 when none is left to tell. Read with the events.
uint8_t exchangeUndelivered();
// Asks the service about `node`: nodes supported, environment and sync errors.
ExchangeInfo exchangeInfo(uint8_t node);

// Socket to watch with poll() for POLLIN (events arriving, or the service going away);
// -1 while not connected. It may change after a reconnect: ask again before each wait.
int exchangeFd();

// True when an event is already buffered client-side: the idle wait must not sleep.
bool exchangePending();

// The caller promises to wait for the socket only in the wait loop (waitForInput), never with a
// poll of its own: a poll for events then skips asking a socket the loop already found empty.
void exchangeWaitsInLoop(bool onlyThere);

// The caller takes the service's node-gone words from exchangePoll (ExchangeEvent::gone); without
// this they are dropped.
void exchangeReportsGone(bool wanted);

// State of the link to the service, for telling the caller and the sysop when it changes.
enum class ExchangeLink : uint8_t {
    None,     // no service (never found, or disconnected on purpose)
    Pending,  // connected; the first registration is not answered yet
    Up,       // connected and the service accepted the node
    Down,     // the connection was lost; reconnecting
    Refused,  // the service refused the node: another connection holds it (or it is no node the
              // service takes). It stays so, across reconnects, until a registration is
              // accepted; the registration is asked for again every second
};
ExchangeLink exchangeLink();
// The service's answer to the last refused registration (a RegisterResult).
uint8_t exchangeRefusal();

// Closes the connection and forgets the node and the service (no reconnecting). A node that is
// registered is let go first (a leave frame), so the others are not told it vanished.
void exchangeDisconnect();
