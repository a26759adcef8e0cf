// The relay core of nodeweaver: which connection holds which node, the bounded queue
// of events waiting for each node, and the sync-error counts. No sockets here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/exchange_protocol.h"

struct RelayEvent {
    uint8_t code = 0;
    uint16_t word = 0;   // target*256 + fromNode; for `gone` the node
    bool gone = false;   // not an event: the node's connection closed without a leave
    uint32_t check = 0;  // a posted line's check, passed on as it came
    bool lost = false;   // not an event: `word` events for this node were dropped before it
};

// Events waiting for one node before they are dropped as sync errors.
constexpr size_t RELAY_QUEUE_LIMIT = 4096;

struct RelaySlot {
    int owner = -1;                // connection id holding the node, -1 none
    std::deque<RelayEvent> queue;  // oldest first
    uint32_t syncErrors = 0;       // events dropped for this node since start
    // Senders (bit n for node n) told that their events no longer reach this node, since its
    // queue last ran empty: each is told once per run of overflow.
    uint64_t toldSenders = 0;
    uint32_t lostUntold = 0;  // events dropped for this node that it has not been told of
};

struct Relay {
    std::array<RelaySlot, EXCHANGE_MAX_NODE + 1> slots;  // index = node, 0 unused
};

inline bool relayValidNode(unsigned node) { return node >= 1 && node <= EXCHANGE_MAX_NODE; }

// A sender may name itself (with or without the sysop bit 0x80) or nobody (0).
bool relaySenderAllowed(uint8_t registeredNode, uint8_t fromNode);

// Gives a free `node` to connection `owner`, with an empty queue: what waited there was
// meant for an earlier session. False, changing nothing, while another owner holds it;
// true when `owner` holds it already (its queue is kept).
bool relayClaim(Relay& relay, uint8_t node, int owner);

// Frees `node` when `owner` still holds it; its waiting events are discarded.
void relayRelease(Relay& relay, uint8_t node, int owner);

// Queues the event for every held node except `senderNode`. A node whose queue is full
// loses it and counts a sync error (a `gone` notice is queued all the same: there are at most
// as many as nodes); the first such node of a run of overflow is added to `untold`, for the
// sender to be told that what it sends no longer reaches that node. Returns the number of nodes
// that queued it.
int relayDeliver(Relay& relay, uint8_t senderNode, RelayEvent event, std::vector<uint8_t>* untold = nullptr);

// Takes the oldest event waiting for `node`; false when none. When the queue runs empty after
// events were dropped for the node, a `lost` notice with their count (at most 0xFFFF) follows.
bool relayTake(Relay& relay, uint8_t node, RelayEvent& event);

// Sync errors of `node`, or of all nodes when `node` is not a valid number; at most 0xFFFF.
uint16_t relaySyncErrors(const Relay& relay, unsigned node);
