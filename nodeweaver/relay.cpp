/*
 * Keeps one event queue per node and tracks which connection holds it. A connection claims a node,
 * relayDeliver copies each event into the queues of the other held nodes, and relayTake hands them
 * out oldest first. Losses are counted in the slot and surface as a notice once the queue drains.
 * All state lives in the caller's Relay, without locking.
 */
#include "nodeweaver/relay.h"

// Node 5 may send as 5 or as 0x85, since 0x85 & 0x7F is 5.
bool relaySenderAllowed(uint8_t registeredNode, uint8_t fromNode) {
    if (fromNode == 0) return true;
    return relayValidNode(registeredNode) && (fromNode & 0x7F) == registeredNode;
}

// owner must not be negative, as -1 marks a free slot. syncErrors survives a change of owner
// because it counts since start.
bool relayClaim(Relay& relay, uint8_t node, int owner) {
    if (!relayValidNode(node)) return false;
    RelaySlot& slot = relay.slots[node];
    if (slot.owner == owner) return true;
    if (slot.owner >= 0) return false;
    slot.owner = owner;
    slot.queue.clear();
    slot.toldSenders = 0;
    slot.lostUntold = 0;
    return true;
}

void relayRelease(Relay& relay, uint8_t node, int owner) {
    if (!relayValidNode(node)) return;
    RelaySlot& slot = relay.slots[node];
    if (slot.owner != owner) return;
    slot.owner = -1;
    slot.queue.clear();
    slot.toldSenders = 0;
    slot.lostUntold = 0;
}

int relayDeliver(Relay& relay, uint8_t senderNode, RelayEvent event, std::vector<uint8_t>* untold) {
    int queued = 0;
    for (unsigned node = 1; node <= EXCHANGE_MAX_NODE; ++node) {
        RelaySlot& slot = relay.slots[node];
        if (node == senderNode || slot.owner < 0) continue;
        if (slot.queue.size() >= RELAY_QUEUE_LIMIT && !event.gone) {
            ++slot.syncErrors;
            ++slot.lostUntold;
            // One bit per node in 64 bits, so EXCHANGE_MAX_NODE must stay below 64.
            const uint64_t sender = relayValidNode(senderNode) ? uint64_t(1) << senderNode : 0;
            if (sender != 0 && !(slot.toldSenders & sender)) {
                slot.toldSenders |= sender;
                if (untold) untold->push_back(uint8_t(node));
            }
            continue;
        }
        slot.queue.push_back(event);
        ++queued;
    }
    return queued;
}

bool relayTake(Relay& relay, uint8_t node, RelayEvent& event) {
    if (!relayValidNode(node)) return false;
    RelaySlot& slot = relay.slots[node];
    if (slot.queue.empty()) return false;
    event = slot.queue.front();
    slot.queue.pop_front();
    // Caught up: a later overflow is news again to its senders, and the node hears what it lost.
    if (slot.queue.empty()) {
        slot.toldSenders = 0;
        // After 3 drops the next call returns a notice with word 3; lostUntold is then 0, so no
        // second one follows.
        if (slot.lostUntold != 0) {
            slot.queue.push_back(
                RelayEvent{0, uint16_t(slot.lostUntold > 0xFFFF ? 0xFFFF : slot.lostUntold), false, 0, true});
            slot.lostUntold = 0;
        }
    }
    return true;
}

uint16_t relaySyncErrors(const Relay& relay, unsigned node) {
    // Summed in 64 bits so the 32-bit counters cannot wrap before the clamp.
    uint64_t count = 0;
    if (relayValidNode(node)) {
        count = relay.slots[node].syncErrors;
    } else {
        for (unsigned n = 1; n <= EXCHANGE_MAX_NODE; ++n) count += relay.slots[n].syncErrors;
    }
    return count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
}
