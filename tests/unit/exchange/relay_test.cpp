/*
 * Checks the relay functions on a Relay held in memory: who may hold a node, which queues an event
 * lands in, what a full queue loses, and how two nodes switch between relayed and direct sending.
 * Each test claims its nodes under owner numbers, acts through the relay calls, then compares
 * return values, slot fields and the events read back. Reading empties a queue, so each later read
 * shows just what came since. The pair tests depend on order: claim, relayWantPairs from both
 * nodes, relayAddPair, then relayGoDirect before relayGoRelayed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodeweaver/relay.h"

namespace {

// Takes events until relayTake returns false, so the queue is left empty; the tests also call it
// just to discard what their setup queued.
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
    // The top bit is ignored in the comparison: 0x85 is 5 with 0x80 set, and 0xB1 is 49 (0x31)
    // with it. Plain 0 is accepted for node 5, but 0x80, whose low bits are also 0, is refused,
    // even when the registered node is 0.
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
    // The return value counts the queues reached: with four nodes held and the sender left out, it
    // is 3.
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
    // The word numbers the events, so the reads below can tell which survived. Node 3 is read in
    // each round and never fills; node 2 is not read and loses the last 37.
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
    ASSERT_EQ(got.size(), RELAY_QUEUE_LIMIT);
    EXPECT_EQ(got.front().word, 0);
    EXPECT_EQ(got.back().word, RELAY_QUEUE_LIMIT - 1);

    // Room again after draining.
    relayDeliver(relay, 1, RelayEvent{0x42, 7});
    EXPECT_EQ(drain(relay, 2).size(), 1u);
    // Draining makes room but does not reset the count of lost events.
    EXPECT_EQ(relaySyncErrors(relay, 2), extra);
}

TEST(RelayQueue, SyncErrorCountSaturates) {
    Relay relay;
    // 70000 does not fit in 16 bits; cut off instead of capped, it would read as 4464.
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
    // Node 1 is the sole holder left and is the sender, so no queue is reached.
    EXPECT_EQ(relayDeliver(relay, 1, RelayEvent{0x41, 2}), 0);
    EXPECT_TRUE(relayClaim(relay, 2, 21));  // freed: the next one gets it, empty
    EXPECT_TRUE(relay.slots[2].queue.empty());
}

// What waits for a node, as type/code/word/pair id/descriptor, oldest first.
std::vector<std::string> shown(Relay& relay, uint8_t node) {
    std::vector<std::string> out;
    // For example, RelayEvent{'e', 0x0103} becomes "E/101/259/0/-1": the type is printed as a
    // letter, the code and word as decimal numbers, and the last two are the values of an event
    // without a pair.
    for (const RelayEvent& e : drain(relay, node))
        out.push_back(std::string(1, char(e.type)) + "/" + std::to_string(e.code) + "/" +
                      std::to_string(e.word) + "/" + std::to_string(e.pairId) + "/" + std::to_string(e.fd));
    return out;
}
using Shown = std::vector<std::string>;

TEST(RelayPairs, OnlyBetweenNodesThatAskedOnceAndQueuedBehindWhatWaits) {
    Relay relay;
    for (uint8_t node : {1, 2, 3, 4}) relayClaim(relay, node, 100 + node);
    relayDeliver(relay, 3, RelayEvent{'e', 0x0103});
    EXPECT_TRUE(relayWantPairs(relay, 1).empty());  // nobody else asked yet
    EXPECT_EQ(relayWantPairs(relay, 2), std::vector<uint8_t>{1});
    // The descriptors follow the order of the nodes: node 2 gets 21 and node 1 gets 11. Each
    // node's P event carries the other node's number as its word and its own descriptor.
    const uint16_t first = relayAddPair(relay, 2, 1, 21, 11);
    EXPECT_EQ(relayWantPairs(relay, 4), (std::vector<uint8_t>{1, 2}));  // node 3 never asks
    const uint16_t second = relayAddPair(relay, 4, 1, 41, 12);
    const uint16_t third = relayAddPair(relay, 4, 2, 42, 22);
    EXPECT_TRUE(relayWantPairs(relay, 2).empty());  // asking again makes no second pair
    EXPECT_TRUE(relayWantPairs(relay, 5).empty());  // not held
    EXPECT_NE(first, second);
    EXPECT_EQ(relay.slots[1].pairId[4], second);
    EXPECT_EQ(relay.slots[4].pairId[1], second);
    // Counts the P events still waiting in node 1's queue, not its pairs; it is back at 0 once
    // they are read.
    EXPECT_EQ(relay.slots[1].peersQueued, 2);

    const std::string e = "E/101/259/0/-1";
    const std::string p = "P/0/";
    EXPECT_EQ(shown(relay, 1), (Shown{e, p + "2/" + std::to_string(first) + "/11",
                                      p + "4/" + std::to_string(second) + "/12"}));
    EXPECT_EQ(shown(relay, 2),
              (Shown{e, p + "1/" + std::to_string(first) + "/21", p + "4/" + std::to_string(third) + "/22"}));
    EXPECT_EQ(shown(relay, 3), Shown{});
    EXPECT_EQ(relay.slots[1].peersQueued, 0);
}

TEST(RelayPairs, TheMarkersMoveOneSendersEventsForOneNodeAndNothingElse) {
    Relay relay;
    for (uint8_t node : {1, 2, 3}) relayClaim(relay, node, 100 + node);
    relayWantPairs(relay, 1);
    relayWantPairs(relay, 2);
    const uint16_t id = relayAddPair(relay, 1, 2, 11, 21);
    // Removes the P events, so that the lists below hold only what the switches and deliveries
    // add.
    drain(relay, 1);
    drain(relay, 2);
    const std::string sid = std::to_string(id);

    relayDeliver(relay, 1, RelayEvent{'a', 0x0101});
    EXPECT_FALSE(relayGoDirect(relay, 1, 3, id));      // no pair with node 3
    EXPECT_FALSE(relayGoDirect(relay, 1, 2, id + 1));  // another pair
    EXPECT_FALSE(relayGoRelayed(relay, 1, 2, id));     // not direct yet
    EXPECT_TRUE(relayGoDirect(relay, 1, 2, id));
    EXPECT_FALSE(relayGoDirect(relay, 1, 2, id));                   // once
    EXPECT_EQ(relayDeliver(relay, 1, RelayEvent{'b', 0x0101}), 1);  // node 3 only
    EXPECT_EQ(relayDeliver(relay, 2, RelayEvent{'x', 0x0102}), 2);  // the other way is still relayed
    relayCountLost(relay, 2);
    EXPECT_TRUE(relayGoRelayed(relay, 1, 2, id));
    relayDeliver(relay, 1, RelayEvent{'c', 0x0101});

    // M stands after the last relayed event from node 1 and U before the next, both with the
    // sender as word. Code 98 ('b') is absent because it was delivered while node 1 was direct to
    // node 2.
    EXPECT_EQ(shown(relay, 2),
              (Shown{"E/97/257/0/-1", "M/0/1/" + sid + "/-1", "U/0/1/" + sid + "/-1", "E/99/257/0/-1"}));
    EXPECT_EQ(shown(relay, 3), (Shown{"E/97/257/0/-1", "E/98/257/0/-1", "E/120/258/0/-1", "E/99/257/0/-1"}));
    EXPECT_EQ(shown(relay, 1), Shown{"E/120/258/0/-1"});
    EXPECT_EQ(relaySyncErrors(relay, 2), 1);

    // The switch frames keep their place even in a full queue.
    relayGoDirect(relay, 1, 2, id);
    // M already takes one place, so RELAY_QUEUE_LIMIT - 1 of these events fit and 6 are dropped. U
    // is still added, one past the limit; without it node 2 would not learn that node 1 is relayed
    // again.
    for (size_t i = 0; i < RELAY_QUEUE_LIMIT + 5; ++i) relayDeliver(relay, 3, RelayEvent{'f', 0x0103});
    EXPECT_TRUE(relayGoRelayed(relay, 1, 2, id));
    EXPECT_EQ(relay.slots[2].queue.size(), RELAY_QUEUE_LIMIT + 1);
    EXPECT_EQ(relay.slots[2].queue.back().type, FRAME_RELAYED);
}

TEST(RelayPairs, ALeavingNodeEndsItsPairsAndANewHolderIsRelayed) {
    Relay relay;
    for (uint8_t node : {1, 2, 3}) relayClaim(relay, node, 100 + node);
    for (uint8_t node : {1, 2, 3}) relayWantPairs(relay, node);
    const uint16_t a = relayAddPair(relay, 1, 2, 11, 21);
    const uint16_t b = relayAddPair(relay, 1, 3, 12, 31);
    drain(relay, 2);
    drain(relay, 3);                // node 1 has not read its ends yet
    relayGoDirect(relay, 1, 2, a);  // node 1 sends to 2 directly; to 3 not yet
    relayGoDirect(relay, 2, 1, a);
    // Discards the M that node 1's switch queued, leaving only what the release adds.
    drain(relay, 2);

    relayRelease(relay, 1, 101);
    // Only descriptors still in node 1's queue are listed; 21 and 31 were already taken by nodes 2
    // and 3.
    EXPECT_EQ(relay.discarded, (std::vector<int>{11, 12}));  // its unread ends, for closing
    // The release queues the U that node 1 can no longer ask for, closing its direct stretch
    // towards node 2.
    EXPECT_EQ(shown(relay, 2), Shown{"U/0/1/" + std::to_string(a) + "/-1"});
    EXPECT_EQ(shown(relay, 3), Shown{});           // node 1 never sent to 3 directly
    EXPECT_FALSE(relayGoRelayed(relay, 2, 1, a));  // too late: nothing to change
    EXPECT_FALSE(relayGoDirect(relay, 3, 1, b));

    relayClaim(relay, 1, 111);
    EXPECT_EQ(relay.slots[1].queue.size(), 0u);
    // Node 2 had gone direct to the former holder; had that state outlived the release, this would
    // return 1.
    EXPECT_EQ(relayDeliver(relay, 2, RelayEvent{'y', 0x0102}), 2);  // to the new node 1 too
    EXPECT_EQ(relayDeliver(relay, 1, RelayEvent{'z', 0x0101}), 2);
    EXPECT_EQ(relayWantPairs(relay, 1), (std::vector<uint8_t>{2, 3}));  // it may ask again
}

}  // namespace
