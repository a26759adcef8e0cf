#include <gtest/gtest.h>

#include <vector>

#include "nodeweaver/relay.h"

namespace {

std::vector<RelayEvent> drain(Relay& relay, uint8_t node) {
    std::vector<RelayEvent> events;
    RelayEvent event;
    while (relayTake(relay, node, event)) events.push_back(event);
    return events;
}

TEST(RelaySender, OnlyItselfWithOrWithoutSysopBitOrNobody) {
    struct Case {
        uint8_t registered, fromNode;
        bool allowed;
    };
    const Case cases[] = {
        {5, 0, true},     {5, 5, true},     {5, 0x85, true},  {5, 6, false},
        {5, 0x80, false}, {5, 0x86, false}, {49, 0xB1, true}, {0, 0x80, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relaySenderAllowed(c.registered, c.fromNode), c.allowed)
            << int(c.registered) << " sending as " << int(c.fromNode);
}

TEST(RelayDeliver, OnceToEveryOtherHeldNodeInOrder) {
    Relay relay;
    for (uint8_t node : {1, 2, 3, 49}) relayClaim(relay, node, 100 + node);
    for (uint16_t i = 0; i < 10; ++i)
        EXPECT_EQ(
            relayDeliver(relay, 2, RelayEvent{static_cast<uint8_t>(0x20 + i), static_cast<uint16_t>(0x0102)}),
            3);

    EXPECT_TRUE(drain(relay, 2).empty());  // never back to the sender
    EXPECT_TRUE(drain(relay, 4).empty());  // nobody holds node 4
    for (uint8_t node : {1, 3, 49}) {
        std::vector<RelayEvent> got = drain(relay, node);
        ASSERT_EQ(got.size(), 10u) << int(node);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].code, 0x20 + i);
        EXPECT_TRUE(drain(relay, node).empty());
    }
}

TEST(RelayQueue, BoundedAndOverflowCountsSyncErrorsForThatNode) {
    Relay relay;
    relayClaim(relay, 1, 10);
    relayClaim(relay, 2, 20);
    relayClaim(relay, 3, 30);
    const size_t extra = 37;
    for (size_t i = 0; i < RELAY_QUEUE_LIMIT + extra; ++i) {
        relayDeliver(relay, 1, RelayEvent{0x41, static_cast<uint16_t>(i)});
        RelayEvent event;
        relayTake(relay, 3, event);  // node 3 keeps up
    }
    EXPECT_EQ(relay.slots[2].queue.size(), RELAY_QUEUE_LIMIT);
    EXPECT_EQ(relaySyncErrors(relay, 2), extra);
    EXPECT_EQ(relaySyncErrors(relay, 3), 0);
    EXPECT_EQ(relaySyncErrors(relay, 0), extra);  // 0: all nodes

    // The oldest are kept; what came later was dropped.
    std::vector<RelayEvent> got = drain(relay, 2);
    // The oldest are kept, then the node hears how many were dropped.
    ASSERT_EQ(got.size(), RELAY_QUEUE_LIMIT + 1);
    EXPECT_EQ(got.front().word, 0);
    EXPECT_EQ(got[RELAY_QUEUE_LIMIT - 1].word, RELAY_QUEUE_LIMIT - 1);
    EXPECT_FALSE(got[RELAY_QUEUE_LIMIT - 1].lost);
    EXPECT_TRUE(got.back().lost);
    EXPECT_EQ(got.back().word, extra);

    // Room again after draining.
    relayDeliver(relay, 1, RelayEvent{0x42, 7});
    EXPECT_EQ(drain(relay, 2).size(), 1u);
    EXPECT_EQ(relaySyncErrors(relay, 2), extra);
}

TEST(RelayQueue, SyncErrorCountSaturates) {
    Relay relay;
    relay.slots[4].syncErrors = 70000;
    EXPECT_EQ(relaySyncErrors(relay, 4), 0xFFFF);
    EXPECT_EQ(relaySyncErrors(relay, 200), 0xFFFF);
}

TEST(RelayClaim, AHeldNodeIsRefusedAFreedOneStartsEmpty) {
    Relay relay;
    relayClaim(relay, 1, 10);
    EXPECT_TRUE(relayClaim(relay, 2, 20));
    relayDeliver(relay, 1, RelayEvent{0x41, 1});
    EXPECT_TRUE(relayClaim(relay, 2, 20));  // same owner again: queue kept
    EXPECT_EQ(relay.slots[2].queue.size(), 1u);
    EXPECT_FALSE(relayClaim(relay, 2, 21));  // held: refused, nothing changes
    EXPECT_EQ(relay.slots[2].owner, 20);
    EXPECT_EQ(relay.slots[2].queue.size(), 1u);
    EXPECT_FALSE(relayClaim(relay, 0, 21));
    EXPECT_FALSE(relayClaim(relay, 50, 21));

    relayRelease(relay, 2, 21);  // a refused connection closing changes nothing
    EXPECT_EQ(relay.slots[2].owner, 20);
    relayRelease(relay, 2, 20);
    EXPECT_EQ(relay.slots[2].owner, -1);
    EXPECT_EQ(relayDeliver(relay, 1, RelayEvent{0x41, 2}), 0);
    EXPECT_TRUE(relayClaim(relay, 2, 21));  // freed: the next one gets it, empty
    EXPECT_TRUE(relay.slots[2].queue.empty());
}

}  // namespace

namespace {

// A sender hears once per run of overflow of each node its events stopped reaching, and again
// only after that node's queue ran empty; a node that keeps up is never named.
TEST(RelayQueue, EachSenderIsToldOncePerOverflowOfANode) {
    Relay relay;
    for (uint8_t node : {1, 2, 3}) relayClaim(relay, node, 10 * node);
    std::vector<uint8_t> untold1, untold3;
    for (size_t i = 0; i < RELAY_QUEUE_LIMIT + 50; ++i) {
        relayDeliver(relay, 1, RelayEvent{0x41, 0}, &untold1);
        RelayEvent event;
        relayTake(relay, 3, event);  // node 3 keeps up
    }
    relayDeliver(relay, 3, RelayEvent{0x42, 0}, &untold3);
    EXPECT_EQ(untold1, (std::vector<uint8_t>{2}));
    EXPECT_EQ(untold3, (std::vector<uint8_t>{2}));  // another sender hears of it too

    // One taken is not caught up: still no news. Once empty, an overflow is news again.
    RelayEvent event;
    ASSERT_TRUE(relayTake(relay, 2, event));
    untold1.clear();
    relayDeliver(relay, 1, RelayEvent{0x41, 0}, &untold1);
    relayDeliver(relay, 1, RelayEvent{0x41, 0}, &untold1);
    EXPECT_TRUE(untold1.empty());
    drain(relay, 2);
    drain(relay, 3);
    for (size_t i = 0; i <= RELAY_QUEUE_LIMIT; ++i) {
        relayDeliver(relay, 1, RelayEvent{0x41, 0}, &untold1);
        relayTake(relay, 3, event);
    }
    EXPECT_EQ(untold1, (std::vector<uint8_t>{2}));
}

}  // namespace
