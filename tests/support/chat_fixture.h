// Several doors on one node directory with the real nodeweaver: the callers' terminals, their
// alias records (so nobody gets the first-time interview) and the shared files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/door.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/nodeweaver.h"
#include "tests/e2e/harness/record_readers.h"
#include "tests/e2e/harness/temp_dir.h"

namespace chat {

using gbe2e::Door;
using gbe2e::Millis;
using gbe2e::key::Enter;

using gbe2e::aliasRecord;

inline std::string underscored(std::string name) {
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    return name;
}

struct Caller {
    int node;
    std::string name;
    std::unique_ptr<Door> door;
    gbe2e::Terminal& term() { return door->caller(); }
};

class ChatTest : public ::testing::Test {
  protected:
    gbe2e::TempDir dir;
    std::unique_ptr<gbe2e::Nodeweaver> weaver;
    std::map<int, Caller> callers;
    std::map<int, gbe2e::UseronEntry> useron;
    int aliases = 0;

    void SetUp() override {
        if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    }

    void startWeaver() {
        weaver = std::make_unique<gbe2e::Nodeweaver>(dir);
        ASSERT_TRUE(weaver->start());
    }

    // Starts the door of node n for a caller with this name (upper case) and prompt mode and waits
    // until the chat runs. Extra options go after the standard ones.
    Caller& start(int n, const std::string& name, int promptMode = 3, std::vector<std::string> extra = {},
                  bool wait = true, const std::function<void(Door&)>& configure = {}) {
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), aliasRecord(aliases++, name, promptMode));
        gbe2e::UseronEntry entry;
        entry.name = name;
        useron[n] = entry;
        gbe2e::writeUseron(dir.file("USERON.BBS"), useron);
        Caller& c = callers[n];
        c.node = n;
        c.name = name;
        c.door = std::make_unique<Door>(dir);
        if (configure) configure(*c.door);
        std::vector<std::string> options = {"N" + std::to_string(n), "P1", "A1", "T60", "F0"};
        options.insert(options.end(), extra.begin(), extra.end());
        c.door->startRemote(options);
        if (wait) {
            EXPECT_TRUE(ready(c));
        }
        return c;
    }

    // The chat runs once the node record is written and the caller saw the greeting and the whole
    // welcome up to the minutes left: after that only the scan's "is here" lines and the chat come,
    // so a mark() taken now counts nothing of the start-up. (Text shown before the welcome, such as
    // a refused start room, is found in printed().)
    ::testing::AssertionResult ready(Caller& c) {
        auto result = c.term().waitForText("Welcome back " + c.name);
        if (!result) return result;
        result = c.term().waitForText("You have ");
        if (!result) return result;
        result = c.term().waitForText(" minutes.\n");
        if (!result) return result;
        bool ok = gbe2e::waitUntil([&] {
            auto rec = gbe2e::activeNode(dir.file("GBNT!USR.GBD"), c.node);
            return rec.has_value();
        });
        if (!ok) return ::testing::AssertionFailure() << "node record of " << c.node << " not written";
        return ::testing::AssertionSuccess();
    }

    gbe2e::Terminal& term(int n) { return callers.at(n).term(); }

    // Node n has shown the text at some time (in any order with other texts: for notices caused by
    // different nodes, whose order the service does not fix).
    ::testing::AssertionResult shown(int n, const std::string& text) {
        if (gbe2e::waitUntil([&] { return term(n).printed().find(text) != std::string::npos; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "node " << n << " never showed \"" << text << "\":\n"
                                             << term(n).describe();
    }

    // Everything node n's caller saw after a mark taken with mark(n).
    size_t mark(int n) { return term(n).printed().size(); }
    std::string since(int n, size_t from) { return term(n).printed().substr(from); }

    // Node `from` whispers to node `to` and waits until it arrived: every event node `from` sent
    // before has then been handled by node `to` (the service keeps one sender's events in order).
    ::testing::AssertionResult sync(int from, int to) {
        const std::string word = "sync" + std::to_string(++syncs);
        term(from).typeLine("/WHISPER " + std::to_string(to) + " " + word);
        auto sent = term(from).waitForText("--- Whispered to node " + std::to_string(to) + ".");
        if (!sent) return sent;
        return term(to).waitForText(word);
    }
    int syncs = 0;

    // The door of node n ends after /BYE.
    ::testing::AssertionResult leave(int n) {
        term(n).typeLine("/BYE");
        int code = callers.at(n).door->waitForExit();
        if (code != 15) return ::testing::AssertionFailure() << "node " << n << " ended with " << code;
        return ::testing::AssertionSuccess();
    }

    std::optional<gbe2e::NodeRec> nodeRecord(int n) { return gbe2e::activeNode(dir.file("GBNT!USR.GBD"), n); }
    std::optional<gbe2e::RoomRec> room(const std::string& name) {
        return gbe2e::findRoom(dir.file("GBNT!CNF.GBD"), name);
    }

    std::vector<gbe2e::RoomRec> rooms() { return gbe2e::readRooms(dir.file("GBNT!CNF.GBD")); }
    std::vector<gbe2e::LineRec> ring() { return gbe2e::readLineFile(dir.file("GBNT!LIN.GBD")); }
};

// A short grace period for checks that something did NOT happen; it never decides a pass by speed.
inline void settle() {
    gbe2e::waitUntil([] { return false; }, Millis(300));
}

}  // namespace chat
