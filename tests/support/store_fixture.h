// A temporary node directory with the shared files open, and what the local screen showed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/shared_records.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/engine/events.h"
#include "door/session/session.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "door/terminal/output.h"
#include "platform/console.h"
#include "platform/dosfile.h"

#include "tests/support/door_namespaces.h"

// An inline function's static is one object for the whole program, so every source file including
// this header shares the same buffer.
inline std::string& screenBytes() {
    static std::string bytes;
    return bytes;
}

inline void collectScreen(uint8_t byte, void*) { screenBytes().push_back(char(byte)); }

inline RoomRecord makeRoom(const char* name, uint8_t number, uint16_t occupants, uint8_t owner = 0,
                           uint8_t lastSlot = 0) {
    // Zeroing first gives the fields not set here, and the rest of the name field, a fixed value;
    // snprintf cuts a long name to fit and still terminates it.
    RoomRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.number = number;
    r.occupants = occupants;
    r.owner = owner;
    r.lastSlot = lastSlot;
    return r;
}

inline NodeRecord makeNode(const char* name, uint8_t node, uint8_t room, uint8_t flags = 0) {
    NodeRecord r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    // The first letter goes into the high byte and the letter after the first space into the low
    // byte: "MARY JONES" gives 'M' and 'J', 0x4D4A. A name without a space, such as "BOB", gets a
    // space as its second initial, 0x4220.
    r.initials =
        uint16_t(uint8_t(name[0])) << 8 | uint8_t(std::strchr(name, ' ') ? std::strchr(name, ' ')[1] : ' ');
    r.node = node;
    r.room = room;
    r.flags = flags;
    return r;
}

// SetUp leaves the shared files closed, so a test can first lay down their contents with
// writeRecords and then call openFiles. The screen sink is already collecting by then, so
// takeScreen also returns what opening showed.
class StoreFixture : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/gbnet-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        resetDoorState();
        std::snprintf(startupConfig().nodePath, sizeof startupConfig().nodePath, "%s/", dir.c_str());
        startupConfig().node = 4;

        ownRecord().node = 4;
        consoleReset();
        screenBytes().clear();
        consoleSetSink(collectScreen, nullptr);
    }

    // Callers of other running doors, one for each occupant of the rooms given: their named
    // records fill the node table (node numbers from 1, this node's own left out) and their doors'
    // marks are held through an open of the test's own. Replaces the callers set before.
    int marksHolder = -1;
    void runningCallers(const std::vector<RoomRecord>& inRooms) {
        // The marks of the earlier call were taken through this descriptor, so it is closed before
        // the table is rewritten and a new one opened.
        if (marksHolder >= 0) dosClose(marksHolder);
        std::vector<NodeRecord> table;
        for (const RoomRecord& room : inRooms) {
            for (int i = 0; i < room.occupants; ++i) {
                // A record's position fixes its node number, so this node's place is filled with a
                // blank record. With own node 4 and four occupants in all, the callers become
                // nodes 1, 2, 3 and 5, and the fourth record stays empty.
                if (table.size() + 1 == startupConfig().node) table.push_back(NodeRecord{});
                const uint8_t n = uint8_t(table.size() + 1);
                table.push_back(makeNode(("CALLER " + std::to_string(n)).c_str(), n, room.number));
            }
        }
        writeRecords("GBNT!USR.GBD", table);
        marksHolder = dosOpen(path("GBNT!USR.GBD").c_str(), DOS_READWRITE | DOS_DENY_NONE);
        ASSERT_GE(marksHolder, 0);
        for (const NodeRecord& record : table) {
            // The blank record has no caller behind it, so no mark is held for it.
            if (record.name[0] != 0) {
                ASSERT_EQ(dosHoldMark(marksHolder, NODE_LIVENESS_BASE + record.node), 0);
            }
        }
    }

    void TearDown() override {
        if (marksHolder >= 0) dosClose(marksHolder);
        consoleSetSink(nullptr, nullptr);
        closeSharedFiles();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string path(const char* name) const { return dir + "/" + name; }

    void openFiles() { ASSERT_TRUE(openSharedFiles()); }

    template <typename Record>
    void writeRecords(const char* name, const std::vector<Record>& records) {
        // Records go out as raw memory without a header, so record k starts at k * sizeof(Record).
        // An ASSERT that fails here returns from this helper only; the calling function carries
        // on.
        int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (const Record& r : records) ASSERT_EQ(::write(fd, &r, sizeof r), ssize_t(sizeof r));
        ::close(fd);
    }

    template <typename Record>
    std::vector<Record> readRecords(const char* name) const {
        // A missing file gives an empty vector, and an incomplete record at the end is left out: a
        // file of two and a half records returns two.
        std::vector<Record> records;
        int fd = ::open(path(name).c_str(), O_RDONLY);
        if (fd < 0) return records;
        Record r;
        while (::read(fd, &r, sizeof r) == ssize_t(sizeof r)) records.push_back(r);
        ::close(fd);
        return records;
    }

    std::vector<RoomRecord> rooms() const { return readRecords<RoomRecord>("GBNT!CNF.GBD"); }

    long fileSize(const char* name) const {
        FILE* f = std::fopen(path(name).c_str(), "rb");
        // -1 sets a file that cannot be opened apart from an empty one, which gives 0.
        if (!f) return -1;
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fclose(f);
        return size;
    }

    // What the local screen showed since the last call, colour changes left out.
    static std::string takeScreen() {
        // The swap hands over the collected bytes and leaves the shared buffer empty for the next
        // call.
        std::string text;
        text.swap(screenBytes());
        return text;
    }
};

// The shared files of a public and a private room, two other callers known and prompt mode 3.
class LineRing : public StoreFixture {
  protected:
    // The room file is written before openFiles so that the door opens it with both rooms in
    // place. The final takeScreen discards what the set-up displayed, so a test sees only its own
    // output.
    void SetUp() override {
        StoreFixture::SetUp();
        writeRecords("GBNT!CNF.GBD",
                     std::vector<RoomRecord>{makeRoom("PUBLIC", 1, 2), makeRoom("/SECRET", 2, 1)});
        openFiles();
        toggles().setPromptMode(3);
        know(2, "MARY JONES", 1);
        know(3, "BOB", 2);
        takeScreen();
    }

    // Fills the in-memory tables of known nodes directly; no node record is written to disk. n is
    // used as an index unchecked, so it must lie within those tables. makeNode serves only to
    // derive the initials the same way as in records.
    static void know(int n, const char* name, uint8_t room) {
        std::snprintf(knownNodes().namesByNode[n], NODE_NAME_SIZE, "%s", name);
        knownNodes().initialsByNode[n] = makeNode(name, uint8_t(n), room).initials;
        knownNodes().roomsByNode[n] = room;
    }

    // Posts as another node in another room, as that node's door would.
    static ChatEvent postAs(int node, uint8_t room, uint8_t target, const char* text) {
        // postLine works on the door's global state, so this node's identity is saved, exchanged
        // for the other node's during the post and put back afterwards. An early return added in
        // between would leave later code running as the wrong node.
        const uint16_t savedNode = config().node;
        const NodeRecord savedOwn = ownRecord();
        const RoomRecord savedRoom = roomRecord();
        const uint8_t savedSlot = lastPostedSlot();
        startupConfig().node = uint16_t(node);
        ownRecord().node = uint8_t(node);
        // Only the room number changes; the other room fields stay those of this node's room
        // during the post.
        roomRecord().number = room;
        postLine(target, text);
        // The slot must be read before the restore below, which sets the last posted slot back to
        // this node's own.
        const uint8_t slot = lastPostedSlot();
        startupConfig().node = savedNode;
        // Restoring the whole records also undoes any change postLine made to them, not just the
        // fields set above.
        ownRecord() = savedOwn;
        roomRecord() = savedRoom;
        setLastPostedSlot(savedSlot);
        // The event carries the slot in its code: a post in slot 7 becomes EV_LINE_BASE + 7. It is
        // only returned, not delivered, so the test decides when to handle it.
        return ChatEvent{uint8_t(EV_LINE_BASE + slot), uint8_t(node), target, ORIGIN_RECEIVED};
    }

    std::vector<LineRecord> lines() const { return readRecords<LineRecord>("GBNT!LIN.GBD"); }
};
