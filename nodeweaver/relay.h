// The relay core of nodeweaver: which connection holds which node, the bounded queue
// of events waiting for each node, the direct pairs between nodes and the sync-error
// counts. No sockets here: descriptors of pairs are only numbers it keeps in order.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/exchange_protocol.h"

// What waits for a node: an event (FRAME_EVENT), or a frame about a direct pair (FRAME_PEER
// with its descriptor, FRAME_DIRECT, FRAME_RELAYED) that keeps its place among the events.
struct RelayEvent {
    uint8_t code = 0;
    uint16_t word = 0;  // event: target*256 + fromNode; pair frames: the other node
    uint8_t type = FRAME_EVENT;
    uint16_t pairId = 0;
    int fd = -1;        // FRAME_PEER: the node's end of the pair, owned by the queue
    uint32_t sent = 0;  // event: the sender's send time as it gave it (0 none), passed on
};

// Events waiting for one node before they are dropped as sync errors.
constexpr size_t RELAY_QUEUE_LIMIT = 4096;
// Pair ends waiting in one node's queue: no more pairs are made with it beyond this.
constexpr int RELAY_PEERS_QUEUED_LIMIT = 2 * EXCHANGE_MAX_NODE;

using RelayNodeSet = std::bitset<EXCHANGE_MAX_NODE + 1>;

struct RelaySlot {
    int owner = -1;                // connection id holding the node, -1 none
    std::deque<RelayEvent> queue;  // oldest first
    uint32_t syncErrors = 0;       // events dropped for this node since start
    bool wantsPairs = false;       // the holder asked for direct pairs
    int peersQueued = 0;           // FRAME_PEER entries in the queue
    // Pair id shared with each other node (0: none); the same in both slots.
    std::array<uint16_t, EXCHANGE_MAX_NODE + 1> pairId = {};
    RelayNodeSet direct;  // nodes this one sends to over their pair (not relayed)
};

struct Relay {
    std::array<RelaySlot, EXCHANGE_MAX_NODE + 1> slots;  // index = node, 0 unused
    uint16_t lastPairId = 0;
    // Descriptors the relay let go (queued pair ends of a node that left): the server closes them.
    std::vector<int> discarded;
};

inline bool relayValidNode(unsigned node) { return node >= 1 && node <= EXCHANGE_MAX_NODE; }

// A sender may name itself (with or without the sysop bit 0x80) or nobody (0).
bool relaySenderAllowed(uint8_t registeredNode, uint8_t fromNode);

// Gives a free `node` to connection `owner`, with an empty queue: what waited there was
// meant for an earlier session. False, changing nothing, while another owner holds it;
// true when `owner` holds it already (its queue is kept).
bool relayClaim(Relay& relay, uint8_t node, int owner);

// Frees `node` when `owner` still holds it; its waiting events are discarded. Its pairs end:
// a node it sent to directly is told (FRAME_RELAYED), so that it reads the rest of the pair
// before anything a later holder of the node sends.
void relayRelease(Relay& relay, uint8_t node, int owner);

// Queues the event for every held node except `senderNode` and those it sends to directly.
// A node whose queue is full loses it and counts a sync error. Returns the number of nodes
// that queued it.
int relayDeliver(Relay& relay, uint8_t senderNode, RelayEvent event);

// Takes the oldest entry waiting for `node`; false when none.
bool relayTake(Relay& relay, uint8_t node, RelayEvent& event);
// The oldest entry without taking it; nullptr when none.
const RelayEvent* relayPeek(const Relay& relay, uint8_t node);

// `node` asks for direct pairs. Returns the nodes to pair it with now: every other held node
// that asked too, has no pair with it and has room for another pair end.
std::vector<uint8_t> relayWantPairs(Relay& relay, uint8_t node);
// Records the pair (a, b) and queues each its end (fdA for a, fdB for b); returns the pair id.
uint16_t relayAddPair(Relay& relay, uint8_t a, uint8_t b, int fdA, int fdB);

// `sender` sends to `receiver` over pair `pairId` from now: its events are no longer relayed
// there, and the receiver is told in order. False (nothing changes) for another pair.
bool relayGoDirect(Relay& relay, uint8_t sender, uint8_t receiver, uint16_t pairId);
// `sender` stopped using pair `pairId` to `receiver`: relayed again, the receiver told in order.
bool relayGoRelayed(Relay& relay, uint8_t sender, uint8_t receiver, uint16_t pairId);

// An event for `node` was lost on a full pair: a sync error as for a full queue.
void relayCountLost(Relay& relay, uint8_t node);

// Sync errors of `node`, or of all nodes when `node` is not a valid number; at most 0xFFFF.
uint16_t relaySyncErrors(const Relay& relay, unsigned node);
