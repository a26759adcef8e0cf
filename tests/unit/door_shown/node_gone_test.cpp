// The service's word that a node's connection closed without its door's leave, and the node-table
// scan after a dead door's node was taken over: who hears a dropped carrier, and who is forgotten.
#include <algorithm>

#include "door/shown/notices.h"
#include "door/shown/service_texts.h"
#include "platform/dosfile.h"
#include "tests/support/store_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

class NodeGone : public LineRing {
  protected:
    void SetUp() override {
        LineRing::SetUp();
        knownNodes() = KnownNodes{};
        std::snprintf(knownNodes().namesByNode[4], NODE_NAME_SIZE, "ME");
        knownNodes().initialsByNode[4] = 'M' << 8 | ' ';
    }
    void TearDown() override {
        if (marks >= 0) dosClose(marks);
        shown::resetGoneLooks();
        LineRing::TearDown();
    }
    // The node table as given; the doors of its callers run, but those of the nodes in dead.
    void table(const std::vector<NodeRecord>& records, const std::vector<int>& dead) {
        std::vector<NodeRecord> file(records.back().node);
        for (const NodeRecord& r : records) file[r.node - 1] = r;
        writeRecords("GBNT!USR.GBD", file);
        if (marks >= 0) dosClose(marks);
        marks = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
        ASSERT_GE(marks, 0);
        for (const NodeRecord& r : records) {
            if (r.node == config().node || std::find(dead.begin(), dead.end(), r.node) != dead.end())
                continue;
            ASSERT_EQ(dosHoldMark(marks, NODE_LIVENESS_BASE + r.node), 0);
        }
    }
    int marks = -1;
};

TEST_F(NodeGone, EachCaseOfTheServicesWord) {
    const NodeRecord self = makeNode("ME", 4, 1);
    struct Case {
        const char* what;
        NodeRecord record;  // node 1's record when the word comes
        bool dead;          // no door of node 1 runs
        const char* told;
        bool forgotten;
        bool looksAgain = false;  // the door holds the node still: another look is due soon
    };
    const Case cases[] = {
        {"the door died", makeNode("ANN", 1, 1), true, "*** ANN dropped carrier.\r\n", true},
        {"the door runs, only its connection was cut", makeNode("ANN", 1, 1), false, "", false, true},
        {"a new door took the node over and emptied it", makeNode("", 1, 1, NODE_DOOR_DIED), false,
         "*** ANN dropped carrier.\r\n", true},
        {"a new door's caller of the same name is in already", makeNode("ANN", 1, 1, NODE_TOOK_OVER), false,
         "*** ANN dropped carrier.\r\n", true},
        {"another caller is on the node", makeNode("EVE", 1, 1), false, "*** ANN dropped carrier.\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        knownNodes() = KnownNodes{};
        table({makeNode("ANN", 1, 1), self}, {});
        shown::scanNodeTable(true);
        ASSERT_EQ(takeScreen(), "*** ANN is here.\r\n");
        table({c.record, self}, c.dead ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_EQ(shown::msToGoneLook(), -1);  // no look waits before the word
        shown::tellNodeGone(1);
        EXPECT_EQ(takeScreen(), c.told);
        EXPECT_EQ(knownNodes().namesByNode[1][0] == 0, c.forgotten);
        // A node whose door still holds it is looked at again a little later.
        EXPECT_EQ(shown::msToGoneLook() >= 0, c.looksAgain);
        if (c.dead) {
            // Emptied by this door, marked as a dead door's for the link.
            const auto after = readRecords<NodeRecord>("GBNT!USR.GBD");
            EXPECT_STREQ(after[0].name, "");
            EXPECT_EQ(after[0].flags & NODE_DOOR_DIED, NODE_DOOR_DIED);
        }
        // Told once: the scans that follow add nothing but a new caller's arrival.
        shown::scanNodeTable(false);
        const std::string arrival = std::string("*** ") + c.record.name + " has entered the room.\r\n";
        EXPECT_EQ(takeScreen(), c.forgotten && c.record.name[0] != 0 && !c.dead ? arrival : "");
        shown::resetGoneLooks();
        EXPECT_EQ(shown::msToGoneLook(), -1);
    }
}

// Without the service's word (it was down when the door died), the scan finds a node taken over
// by a door whose caller has the dead caller's name: the drop, then the arrival, once each.
TEST_F(NodeGone, TakeOverFoundByTheScanIsTheDropThenTheArrival) {
    const NodeRecord self = makeNode("ME", 4, 1);
    table({makeNode("ANN", 1, 1), self}, {});
    shown::scanNodeTable(true);
    takeScreen();
    table({makeNode("ANN", 1, 1, NODE_TOOK_OVER), self}, {});
    shown::scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "*** ANN dropped carrier.\r\n*** ANN has entered the room.\r\n");
    shown::scanNodeTable(false);
    EXPECT_EQ(takeScreen(), "");
    // Learned with its mark: a later word of the service about a cut connection tells nothing.
    shown::tellNodeGone(1);
    EXPECT_EQ(takeScreen(), "");
}

}  // namespace
