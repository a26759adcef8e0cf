// Names, aliases and room names that hold colour codes, "~" or control bytes (typed by a caller,
// or already in the node table, the room file or the alias file): they never start a line or
// hide themselves on another screen, and new ones are refused.

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/shared_records.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/commands/rooms.h"
#include "door/commands/users.h"
#include "door/console/sysop.h"
#include "door/profile/alias.h"
#include "door/profile/editor.h"
#include "door/session/session.h"
#include "door/shown/notices.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "door/terminal/output.h"
#include "platform/console.h"
#include "tests/support/profile_fixture.h"

#include "platform/dosfile.h"
#include "tests/support/door_namespaces.h"
#include "tests/support/test_names.h"

namespace {

// A forging alias: black on black, then a forced line break.
constexpr char FORGED[] = "@0@0~X";
// FORGED as it must appear: "@" and "~" each become "?", one for one, so the length stays 6 and
// columns do not shift.
constexpr char SHOWN[] = "?0?0?X";

// The number counts from 1 and also decides the slot in writeNodes, where node 3 goes to index 2.
NodeRecord node(const char* name, uint8_t number, uint8_t room) {
    NodeRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.initials = initialsOf(r.name);
    r.node = number;
    r.room = room;
    return r;
}
RemoteText remote(RemoteKind kind, const char* name, const char* board, const char* text = "") {
    RemoteText r;
    r.kind = kind;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.board, sizeof r.board, "%s", board);
    std::snprintf(r.text, sizeof r.text, "%s", text);
    return r;
}
// The owner is a node number, and 0 means that the room has none.
RoomRecord room(const char* name, uint8_t number, uint16_t occupants, uint8_t owner = 0) {
    RoomRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.number = number;
    r.occupants = occupants;
    r.owner = owner;
    return r;
}

// The helpers are public because the functions in shownCases receive the fixture by reference and
// call them from outside the class.
class ForgedNames : public ProfileTest {
  public:
    // Copies the records' raw bytes, so Record must be a plain structure without pointers or
    // strings of its own.
    template <typename Record>
    void writeRecords(const char* name, const std::vector<Record>& records) {
        std::string bytes;
        for (const Record& r : records) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        writeFile(path(name), bytes);
    }
    // The node table with each record in its node's slot, every named one held as a running
    // door holds its node (else the scan takes them for dead callers).
    void writeNodes(const std::vector<NodeRecord>& records) {
        std::vector<NodeRecord> table;
        for (const NodeRecord& r : records) {
            // Slots skipped on the way are blank records: nodes 2 and 3 give a table of three
            // whose first entry has no name and gets no mark.
            if (table.size() < r.node) table.resize(r.node);
            table[r.node - 1] = r;
        }
        writeRecords("GBNT!USR.GBD", table);
        // Closing the earlier descriptor gives up its marks, so a node left out of the new table
        // no longer counts as running.
        if (marksHolder >= 0) dosClose(marksHolder);
        marksHolder = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
        ASSERT_GE(marksHolder, 0);
        for (const NodeRecord& r : table) {
            if (r.name[0] != 0) {
                // The mark sits at the base plus the node number. It belongs to the open
                // descriptor, which is why that is kept in marksHolder after this method returns.
                ASSERT_EQ(dosHoldMark(marksHolder, NODE_LIVENESS_BASE + r.node), 0);
            }
        }
    }
    void TearDown() override {
        // The marks are released before the base class clears up, so they do not carry over into
        // the next test.
        if (marksHolder >= 0) dosClose(marksHolder);
        marksHolder = -1;
        ProfileTest::TearDown();
    }
    // The descriptor that holds the marks, or -1 when none is open. It must stay open while the
    // nodes are to look alive.
    int marksHolder = -1;
    // Adds a record to the end of the node table without holding its node: a door gone dead.
    void appendNode(const NodeRecord& record) {
        std::string bytes = readFile(path("GBNT!USR.GBD"));
        // Cuts or zero-fills the table to the slots before this node: for node 3 it keeps two
        // records, and whatever stood from the third on is lost.
        bytes.resize(size_t(record.node - 1) * sizeof record);
        bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
        writeFile(path("GBNT!USR.GBD"), bytes);
    }
    void writeLines(const std::string& bytes) { writeFile(path("GBNT!LIN.GBD"), bytes); }
    // The local screen row that holds text, or 0.
    static int rowWith(const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (row(r).find(text) != std::string::npos) return r;
        return 0;
    }
    // Every cell of the text on its row has a visible colour (foreground unlike background).
    static bool visible(const std::string& text) {
        const int r = rowWith(text);
        // Text that is on no row counts as not visible, so a missing name fails the check too.
        if (r == 0) return false;
        // find counts from 0 and attrAt from 1.
        const int col = int(row(r).find(text)) + 1;
        for (int i = 0; i < int(text.size()); ++i) {
            const uint8_t attr = attrAt(col + i, r);
            // The low four bits are the foreground and bits 4 to 6 the background; bit 7 is left
            // out. 0x07 is visible, while 0x00, black on black, is not.
            if ((attr & 0x0F) == (attr >> 4 & 0x07)) return false;
        }
        return true;
    }
};

struct ShownCase {
    const char* label;
    // Sets up the files or names that the case needs and then triggers the output. It runs after
    // the test has put the caller in room 1 with prompt mode 0.
    std::function<void(ForgedNames&)> show;
    std::string line;  // the whole line as it must appear, on one screen row
};

// Builds the list afresh at each call. The tests refer to a case by its index, so the order must
// be the same every time.
std::vector<ShownCase> shownCases() {
    return {
        {"arrival from the node table",
         [](ForgedNames& t) {
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             scanNodeTable(false);
         },
         std::string("*** ") + SHOWN + " has entered the room."},
        {"new name in the node table",
         [](ForgedNames& t) {
             // The first scan learns MARY for node 3; the second finds another name on the same
             // node and reports a change of name instead of an arrival.
             t.writeNodes({node("JOHN", 2, 1), node("MARY", 3, 1)});
             scanNodeTable(false);
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             scanNodeTable(false);
         },
         std::string("MARY is now known as ") + SHOWN + "."},
        {"room named in the room file",
         [](ForgedNames& t) {
             // The room file has to be there before the second scan, which sees node 3 move to
             // room 2 and takes that room's name from it.
             t.writeRecords("GBNT!CNF.GBD",
                            std::vector<RoomRecord>{room("PUBLIC", 1, 2), room(FORGED, 2, 1)});
             t.writeNodes({node("JOHN", 2, 1), node("MARY", 3, 1)});
             scanNodeTable(false);
             t.writeNodes({node("JOHN", 2, 1), node("MARY", 3, 2)});
             scanNodeTable(false);
         },
         std::string("*** and entered the ") + SHOWN + " room."},
        {"whisper header",
         [](ForgedNames& t) {
             // The header takes the sender's name from the known nodes, so no node table is needed
             // here.
             std::snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "%s", FORGED);
             LineRecord line{};
             line.node = 3;
             line.room = 1;
             std::snprintf(line.text, sizeof line.text, "@Ehi");
             std::string bytes(reinterpret_cast<const char*>(&line), sizeof line);
             t.writeLines(bytes);
             // WHISPER_BASE + 2 addresses the line to node 2, the caller's own node.
             showPostedLine(ChatEvent{EV_LINE_BASE, 3, uint8_t(WHISPER_BASE + 2), ORIGIN_RECEIVED});
         },
         // The caller's own text keeps its codes as it always did.
         std::string("*** ") + SHOWN + " whispers: @Ehi"},
        // Every notice about another caller, each with the name as stored.
        {"dropped carrier notice",
         [](ForgedNames&) {
             // A notice carries a node number and no name, so the text shown comes from the known
             // names.
             std::snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "%s", FORGED);
             handleNotice(ChatEvent{EV_DROPPED, 3, 1, ORIGIN_RECEIVED});
         },
         std::string("*** ") + SHOWN + " dropped carrier."},
        {"time-out notice",
         [](ForgedNames&) {
             std::snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "%s", FORGED);
             handleNotice(ChatEvent{EV_TIMEOUT, 3, 1, ORIGIN_RECEIVED});
         },
         std::string("*** ") + SHOWN + " has ran out of time."},
        {"dropped carrier of a dead door",
         [](ForgedNames& t) {
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             scanNodeTable(false);
             // Rewriting the table also gives up node 3's mark. The record added below is named
             // but not held, which the scan reports as a dropped carrier.
             t.writeNodes({node("JOHN", 2, 1)});  // node 3's door is gone, its record still named
             NodeRecord dead = node(FORGED, 3, 1);
             t.appendNode(dead);
             scanNodeTable(false);
         },
         std::string("*** ") + SHOWN + " dropped carrier."},
        {"leaving the door",
         [](ForgedNames& t) {
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             scanNodeTable(false);
             // A blank name in the slot is an orderly departure, unlike the case above, where the
             // name is still there but the mark is gone.
             t.writeNodes({node("JOHN", 2, 1), node("", 3, 1)});
             scanNodeTable(false);
         },
         std::string("*** ") + SHOWN + " has left Gabblenet!."},
        {"leaving the room",
         [](ForgedNames& t) {
             t.writeRecords("GBNT!CNF.GBD",
                            std::vector<RoomRecord>{room("PUBLIC", 1, 2), room("/HID", 2, 1)});
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             scanNodeTable(false);
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 2)});
             scanNodeTable(false);
         },
         std::string("*** ") + SHOWN + " has left the room."},
        {"present on arrival",
         [](ForgedNames& t) {
             // The same table as in the first case, but true makes the scan announce callers as
             // already here instead of entering.
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             scanNodeTable(true);
         },
         std::string("*** ") + SHOWN + " is here."},
        {"another board's caller entering",
         [](ForgedNames&) { showRemoteText(remote(RemoteKind::Entered, FORGED, "BBS"), 5); },
         std::string("*** ") + SHOWN + "@BBS has entered the room."},
        {"another board's caller leaving",
         [](ForgedNames&) { showRemoteText(remote(RemoteKind::Left, FORGED, "BBS"), 5); },
         std::string("*** ") + SHOWN + "@BBS has left the room."},
        {"another board's caller dropping carrier",
         [](ForgedNames&) { showRemoteText(remote(RemoteKind::Dropped, "BOB", FORGED), 5); },
         std::string("*** BOB@") + SHOWN + " dropped carrier."},
        {"another board's caller out of time",
         [](ForgedNames&) { showRemoteText(remote(RemoteKind::TimedOut, FORGED, "BBS"), 5); },
         std::string("*** ") + SHOWN + "@BBS has ran out of time."},
        {"another board's action",
         [](ForgedNames&) { showRemoteText(remote(RemoteKind::Acted, "", FORGED, "waves"), 5); },
         std::string("[") + SHOWN + "] waves"},
        {"another board's line",
         [](ForgedNames&) {
             // The test starts the case in mode 0, where lines have no name prefix, so mode 3 must
             // be set here for the name to be shown.
             toggles().setPromptMode(3);
             showRemoteText(remote(RemoteKind::Said, FORGED, "BBS", "hi"), 5);
         },
         std::string(SHOWN) + "@BBS> hi"},
        {"the sysop's status line",
         [](ForgedNames&) {
             // Both names on the status line are forged, so the expected text holds the
             // replacement twice.
             setStatusNames(FORGED, FORGED);
             drawStatusLines();
         },
         std::string(" Name: ") + SHOWN + "/" + SHOWN + " Conf: PUBLIC"},
        {"user list",
         [](ForgedNames& t) {
             t.writeNodes({node("JOHN", 2, 1), node(FORGED, 3, 1)});
             t.writeRecords("GBNT!CNF.GBD", std::vector<RoomRecord>{room("PUBLIC", 1, 2)});
             listUsers();
         },
         std::string(" 3 ?  ") + SHOWN},
        {"room list owner",
         [](ForgedNames& t) {
             std::snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "%s", FORGED);
             // Room MINE is owned by node 3, so the list shows that node's known name after the
             // occupant count of 1.
             t.writeRecords("GBNT!CNF.GBD",
                            std::vector<RoomRecord>{room("PUBLIC", 1, 1), room("MINE", 2, 1, 3)});
             listRooms();
         },
         std::string(" 1 ") + SHOWN},
        {"name prefix of a line",
         [](ForgedNames&) {
             std::snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "%s", FORGED);
             toggles().setPromptMode(3);
             terminal::showText("hello", 3);
         },
         std::string(SHOWN) + "> hello"},
    };
}

// The parameter is an index into shownCases, not the case itself.
class StoredNames : public ForgedNames, public ::testing::WithParamInterface<int> {};

TEST_P(StoredNames, NeverStartLinesOrHideThemselves) {
    const ShownCase c = shownCases()[size_t(GetParam())];
    SCOPED_TRACE(c.label);
    // The caller and the current room must both be room 1, where the cases place the other
    // callers, for the arrivals and departures to concern this screen.
    roomRecord().number = 1;
    ownRecord().room = 1;
    toggles().setPromptMode(0);
    c.show(*this);
    const std::string screen = shown();
    EXPECT_NE(screen.find(c.line), std::string::npos) << screen;
    // The text must also lie on one screen row: a "~" that still worked would break the line, and
    // a colour code that still worked would fail the next check.
    EXPECT_NE(rowWith(c.line), 0) << screen;
    EXPECT_TRUE(visible(SHOWN)) << screen;
}

// The range follows the size of the list, so a case added to shownCases is run without a change
// here.
INSTANTIATE_TEST_SUITE_P(WhereNamesShow, StoredNames, ::testing::Range(0, int(shownCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The test name is made from the label, and GoogleTest needs distinct
                             // names within a suite, so two cases must not share a label.
                             return gbtest::testName(shownCases()[size_t(info.param)].label);
                         });

TEST_F(ForgedNames, TheInterviewRefusesSuchAnAliasAndAsksAgain) {
    // A (alias), the forged name, refused; then BOB, Enter = yes, Enter = male.
    types(std::string("\r") + FORGED + "\rbob\r\r\r");
    identifyCaller();
    const std::string screen = shown();
    EXPECT_NE(screen.find("A name cannot hold colour codes, please try again."), std::string::npos) << screen;
    EXPECT_STREQ(currentAlias().alias, "BOB");
    EXPECT_STREQ(ownRecord().name, "BOB");
    AliasRecord stored{};
    // Read back from the alias file, to show that the accepted name was stored and not just kept
    // in memory.
    ASSERT_TRUE(findAliasByRealName("JOHN", stored));
    EXPECT_STREQ(stored.alias, "BOB");
}

TEST_F(ForgedNames, EditRefusesSuchANameAndAsksAgain) {
    AliasRecord r{};
    std::snprintf(r.realName, sizeof r.realName, "JOHN");
    std::snprintf(r.alias, sizeof r.alias, "JOHNNY");
    r.sex = 'M';
    // The zeroed recordNumber agrees with the record's place as the first in the file, where the
    // edited alias is written back.
    writeFile(path("GBNT!ALS.GBD"), std::string(reinterpret_cast<const char*>(&r), sizeof r));
    identifyCaller();
    shown();
    // N opens the name question, the forged name is refused and the question returns, BOB is
    // accepted, and Q leaves the menu.
    types(std::string("N") + FORGED + "\rBOB\rQ");
    editCommand();
    const std::string screen = shown();
    EXPECT_NE(screen.find("A name cannot hold colour codes, please try again."), std::string::npos) << screen;
    EXPECT_STREQ(ownNode().name, "BOB");
    AliasRecord stored{};
    ASSERT_TRUE(findAliasByRealName("JOHN", stored));
    EXPECT_STREQ(stored.alias, "BOB");
}

}  // namespace
