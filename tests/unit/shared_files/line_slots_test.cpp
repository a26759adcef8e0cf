// The line ring's protocol on real files and locks in a temporary directory: slots taken in turn
// from the room record, nothing written for a room record that cannot be read whole, a holder's
// lock waited out within a bound, and an announced slot read only while it holds what was announced.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/event.h"
#include "common/shared_files/line_slots.h"
#include "common/shared_records.h"
#include "platform/dosfile.h"

namespace {

using shared_files::PostResult;

struct LineSlots : ::testing::Test {
    std::string dir;
    int roomFile = -1;
    int lineFile = -1;

    void SetUp() override {
        char pattern[] = "/tmp/gb-slots-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        roomFile = openOrCreate((dir + "rooms").c_str(), shared_files::SHARED_FILE_MODE, nullptr);
        lineFile = openOrCreate((dir + "lines").c_str(), shared_files::SHARED_FILE_MODE, nullptr);
        ASSERT_GE(roomFile, 0);
        ASSERT_GE(lineFile, 0);
    }
    void TearDown() override {
        dosClose(roomFile);
        dosClose(lineFile);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Room `number` named name with its last slot at `last`; `bytes` of it written (all by default).
    void room(int number, const char* name, uint8_t last, size_t bytes = sizeof(RoomRecord)) {
        RoomRecord record{};
        std::snprintf(record.name, sizeof record.name, "%s", name);
        record.number = uint8_t(number);
        record.occupants = 1;
        record.lastSlot = last;
        ASSERT_GE(dosSeek(roomFile, long(number - 1) * long(sizeof record), SEEK_SET), 0);
        ASSERT_TRUE(dosWriteAll(roomFile, &record, bytes));
    }
    RoomRecord roomAt(int number) {
        RoomRecord record{};
        EXPECT_TRUE(shared_files::readRoomRecord(roomFile, number, record));
        return record;
    }
    static LineRecord line(uint8_t node, uint8_t room, const char* text) {
        LineRecord record{};
        record.node = node;
        record.room = room;
        std::snprintf(record.text, sizeof record.text, "%s", text);
        return record;
    }
    long size(const char* name) {
        FILE* f = std::fopen((dir + name).c_str(), "rb");
        if (f == nullptr) return -1;
        std::fseek(f, 0, SEEK_END);
        const long n = std::ftell(f);
        std::fclose(f);
        return n;
    }
};

TEST_F(LineSlots, PostsTakeTheRoomsNextSlotsAndWrapAfterTheLast) {
    room(1, "PUBLIC", 38);
    room(2, "GAMES", 5);
    const char* texts[] = {"one", "two", "three"};
    const int expected[] = {39, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const auto post = shared_files::postLine(roomFile, lineFile, 1, line(3, 1, texts[i]));
        ASSERT_EQ(post.result, PostResult::Posted);
        EXPECT_EQ(post.slot, expected[i]);
        LineRecord read{};
        ASSERT_TRUE(shared_files::readAnnouncedLine(lineFile, post.slot, 3, 1, read));
        EXPECT_STREQ(read.text, texts[i]);
    }
    EXPECT_EQ(roomAt(1).lastSlot, 1);
    EXPECT_EQ(roomAt(2).lastSlot, 5);  // another room's count is its own
    EXPECT_STREQ(roomAt(1).name, "PUBLIC");
}

// A room record that is not there whole gives no slot: nothing is written to either file, so no
// other poster's line is overwritten and no garbage record is written back.
TEST_F(LineSlots, NothingIsPostedForARoomRecordNotReadWhole) {
    struct Case {
        const char* what;
        int number;
        size_t bytes;  // of room 2's record written; 0 for none
        PostResult result;
    } cases[] = {
        {"record past the end of the file", 3, sizeof(RoomRecord), PostResult::RoomUnreadable},
        {"short record", 2, sizeof(RoomRecord) / 2, PostResult::RoomUnreadable},
        {"room number 0", 0, sizeof(RoomRecord), PostResult::NotLocked},
        {"room number past 127", 128, sizeof(RoomRecord), PostResult::NotLocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ftruncate(roomFile, 0), 0);
        ASSERT_EQ(ftruncate(lineFile, 0), 0);
        room(1, "PUBLIC", 7);
        room(2, "GAMES", 7, c.bytes);
        const long roomBytes = size("rooms");
        const auto post =
            shared_files::postLine(roomFile, lineFile, c.number, line(3, uint8_t(c.number), "x"));
        EXPECT_EQ(post.result, c.result);
        EXPECT_EQ(size("lines"), 0);
        EXPECT_EQ(size("rooms"), roomBytes);
        EXPECT_EQ(roomAt(1).lastSlot, 7);
    }
}

TEST_F(LineSlots, ALineThatCannotBeWrittenIsNotPosted) {
    room(1, "PUBLIC", 0);
    const int readOnly = dosOpen((dir + "lines").c_str(), DOS_READ | DOS_BINARY | DOS_DENY_NONE);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(shared_files::postLine(roomFile, readOnly, 1, line(3, 1, "x")).result,
              PostResult::LineNotWritten);
    dosClose(readOnly);
    EXPECT_EQ(size("lines"), 0);
}

// Another program's lock on the room record is waited out; one never let go ends in NotLocked,
// with nothing written.
TEST_F(LineSlots, AHoldersLockIsWaitedOutWithinABound) {
    room(1, "PUBLIC", 0);
    const int other = dosOpen((dir + "rooms").c_str(), shared_files::SHARED_FILE_MODE);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dosLock(other, 0, sizeof(RoomRecord)), 0);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        usleep(50 * 1000);
        released = true;
        dosUnlock(other, 0, sizeof(RoomRecord));
    });
    const auto post = shared_files::postLine(roomFile, lineFile, 1, line(3, 1, "after"));
    holder.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(post.result, PostResult::Posted);
    EXPECT_EQ(post.slot, 1);

    ASSERT_EQ(dosLock(other, 0, sizeof(RoomRecord)), 0);
    EXPECT_EQ(shared_files::postLine(roomFile, lineFile, 1, line(3, 1, "never")).result,
              PostResult::NotLocked);
    dosClose(other);
    EXPECT_EQ(roomAt(1).lastSlot, 1);
}

TEST_F(LineSlots, AnAnnouncedSlotIsReadOnlyWhileItHoldsWhatWasAnnounced) {
    room(1, "PUBLIC", 0);
    ASSERT_EQ(shared_files::postLine(roomFile, lineFile, 1, line(3, 1, "hello")).result, PostResult::Posted);
    struct Case {
        const char* what;
        int slot;
        uint8_t from, target;
        bool shown;
    } cases[] = {
        {"as announced", 1, 3, 1, true},
        {"typed by the sysop at the sender's keyboard", 1, 3 | SOURCE_SYSOP, 1, true},
        {"a whisper from the sender", 1, 3, WHISPER_BASE + 5, true},
        {"to everybody from the sender", 1, 3, TARGET_ALL, true},
        {"overwritten by another node", 1, 4, 1, false},
        {"overwritten by another room's text", 1, 3, 2, false},
        {"past the written part of the file", 2, 3, 1, false},
        {"not a slot", LINE_SLOTS, 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineRecord read{};
        EXPECT_EQ(shared_files::readAnnouncedLine(lineFile, c.slot, c.from, c.target, read), c.shown);
        if (c.shown) {
            EXPECT_STREQ(read.text, "hello");
        }
    }
}

}  // namespace

namespace {

// The same node posting again in the same room, 40 lines later, writes the slot an earlier event
// announced: only the check the event carries tells the two apart.
TEST_F(LineSlots, TheEventsCheckTellsTheAnnouncedTextFromALaterOneOfTheSameSender) {
    room(1, "PUBLIC", LINE_SLOTS - 1);
    const shared_files::Post first = shared_files::postLine(roomFile, lineFile, 1, line(3, 1, "line 0"));
    ASSERT_EQ(first.result, PostResult::Posted);
    EXPECT_EQ(first.check, shared_files::lineCheck(line(3, 1, "line 0")));
    EXPECT_NE(first.check, 0u);
    LineRecord read{};
    EXPECT_TRUE(shared_files::readAnnouncedLine(lineFile, first.slot, 3, 1, read, first.check));
    EXPECT_STREQ(read.text, "line 0");

    shared_files::Post later{};
    for (int i = 1; i <= LINE_SLOTS; ++i) {
        const std::string text = "line " + std::to_string(i);
        later = shared_files::postLine(roomFile, lineFile, 1, line(3, 1, text.c_str()));
        ASSERT_EQ(later.result, PostResult::Posted);
    }
    ASSERT_EQ(later.slot, first.slot);
    EXPECT_NE(later.check, first.check);
    // With the check the earlier event's slot is known as missed; without one (a sender that
    // sets none) it reads as before, on sender and room.
    EXPECT_FALSE(shared_files::readAnnouncedLine(lineFile, first.slot, 3, 1, read, first.check));
    EXPECT_TRUE(shared_files::readAnnouncedLine(lineFile, first.slot, 3, 1, read, later.check));
    EXPECT_STREQ(read.text, ("line " + std::to_string(LINE_SLOTS)).c_str());
    EXPECT_TRUE(shared_files::readAnnouncedLine(lineFile, first.slot, 3, 1, read, 0));
}

}  // namespace
