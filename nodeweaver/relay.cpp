#include "nodeweaver/relay.h"

namespace {

void discardQueue(Relay& relay, RelaySlot& slot) {
    for (const RelayEvent& event : slot.queue)
        if (event.fd >= 0) relay.discarded.push_back(event.fd);
    slot.queue.clear();
    slot.peersQueued = 0;
}

// Pair frames keep their place whatever the queue holds: losing one would lose the events
// behind the switch. They are few (at most three per pair).
void queueControl(RelaySlot& slot, uint8_t type, uint8_t otherNode, uint16_t pairId, int fd = -1) {
    RelayEvent event;
    event.type = type;
    event.word = otherNode;
    event.pairId = pairId;
    event.fd = fd;
    if (type == FRAME_PEER) ++slot.peersQueued;
    slot.queue.push_back(event);
}

}  // namespace

bool relaySenderAllowed(uint8_t registeredNode, uint8_t fromNode) {
    if (fromNode == 0) return true;
    return relayValidNode(registeredNode) && (fromNode & 0x7F) == registeredNode;
}

bool relayClaim(Relay& relay, uint8_t node, int owner) {
    if (!relayValidNode(node)) return false;
    RelaySlot& slot = relay.slots[node];
    if (slot.owner == owner) return true;
    if (slot.owner >= 0) return false;
    slot.owner = owner;
    discardQueue(relay, slot);
    slot.wantsPairs = false;
    return true;
}

void relayRelease(Relay& relay, uint8_t node, int owner) {
    if (!relayValidNode(node)) return;
    RelaySlot& slot = relay.slots[node];
    if (slot.owner != owner) return;
    for (unsigned other = 1; other <= EXCHANGE_MAX_NODE; ++other) {
        RelaySlot& peer = relay.slots[other];
        if (slot.pairId[other] != 0 && slot.direct[other] && peer.owner >= 0)
            queueControl(peer, FRAME_RELAYED, node, slot.pairId[other]);
        peer.pairId[node] = 0;
        peer.direct[node] = false;
    }
    slot.owner = -1;
    discardQueue(relay, slot);
    slot.wantsPairs = false;
    slot.pairId = {};
    slot.direct.reset();
}

int relayDeliver(Relay& relay, uint8_t senderNode, RelayEvent event) {
    int queued = 0;
    const RelayNodeSet* direct = relayValidNode(senderNode) ? &relay.slots[senderNode].direct : nullptr;
    for (unsigned node = 1; node <= EXCHANGE_MAX_NODE; ++node) {
        RelaySlot& slot = relay.slots[node];
        if (node == senderNode || slot.owner < 0) continue;
        if (direct && (*direct)[node]) continue;
        if (slot.queue.size() >= RELAY_QUEUE_LIMIT) {
            ++slot.syncErrors;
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
    if (event.type == FRAME_PEER) --slot.peersQueued;
    return true;
}

const RelayEvent* relayPeek(const Relay& relay, uint8_t node) {
    if (!relayValidNode(node)) return nullptr;
    const RelaySlot& slot = relay.slots[node];
    return slot.queue.empty() ? nullptr : &slot.queue.front();
}

std::vector<uint8_t> relayWantPairs(Relay& relay, uint8_t node) {
    std::vector<uint8_t> partners;
    if (!relayValidNode(node) || relay.slots[node].owner < 0) return partners;
    RelaySlot& slot = relay.slots[node];
    slot.wantsPairs = true;
    int room = RELAY_PEERS_QUEUED_LIMIT - slot.peersQueued;
    for (unsigned other = 1; other <= EXCHANGE_MAX_NODE && room > 0; ++other) {
        const RelaySlot& peer = relay.slots[other];
        if (other == node || peer.owner < 0 || !peer.wantsPairs || slot.pairId[other] != 0) continue;
        if (peer.peersQueued >= RELAY_PEERS_QUEUED_LIMIT) continue;
        partners.push_back(static_cast<uint8_t>(other));
        --room;
    }
    return partners;
}

uint16_t relayAddPair(Relay& relay, uint8_t a, uint8_t b, int fdA, int fdB) {
    if (++relay.lastPairId == 0) relay.lastPairId = 1;
    const uint16_t id = relay.lastPairId;
    relay.slots[a].pairId[b] = id;
    relay.slots[b].pairId[a] = id;
    relay.slots[a].direct[b] = false;
    relay.slots[b].direct[a] = false;
    queueControl(relay.slots[a], FRAME_PEER, b, id, fdA);
    queueControl(relay.slots[b], FRAME_PEER, a, id, fdB);
    return id;
}

bool relayGoDirect(Relay& relay, uint8_t sender, uint8_t receiver, uint16_t pairId) {
    if (!relayValidNode(sender) || !relayValidNode(receiver) || pairId == 0) return false;
    RelaySlot& slot = relay.slots[sender];
    if (slot.pairId[receiver] != pairId || slot.direct[receiver] || relay.slots[receiver].owner < 0)
        return false;
    slot.direct[receiver] = true;
    queueControl(relay.slots[receiver], FRAME_DIRECT, sender, pairId);
    return true;
}

bool relayGoRelayed(Relay& relay, uint8_t sender, uint8_t receiver, uint16_t pairId) {
    if (!relayValidNode(sender) || !relayValidNode(receiver) || pairId == 0) return false;
    RelaySlot& slot = relay.slots[sender];
    if (slot.pairId[receiver] != pairId || !slot.direct[receiver]) return false;
    slot.direct[receiver] = false;
    if (relay.slots[receiver].owner >= 0) queueControl(relay.slots[receiver], FRAME_RELAYED, sender, pairId);
    return true;
}

void relayCountLost(Relay& relay, uint8_t node) {
    if (relayValidNode(node)) ++relay.slots[node].syncErrors;
}

uint16_t relaySyncErrors(const Relay& relay, unsigned node) {
    uint64_t count = 0;
    if (relayValidNode(node)) {
        count = relay.slots[node].syncErrors;
    } else {
        for (unsigned n = 1; n <= EXCHANGE_MAX_NODE; ++n) count += relay.slots[n].syncErrors;
    }
    return count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
}
