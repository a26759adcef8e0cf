// One door in its own directory: the caller's files, the headless door's copy of its local
// screen (GBNT!LCL.<node>) and the shared records.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"

namespace sessione2e {

using gbe2e::Door;
using gbe2e::Terminal;
using gbe2e::key::Backspace;
using gbe2e::key::Enter;

using gbe2e::aliasRecord;

class SessionTest : public ::testing::Test {
  protected:
    std::unique_ptr<Door> door = std::make_unique<Door>();

    std::string file(const std::string& name) const { return door->file(name); }
    std::string read(const std::string& name) const { return gbe2e::readFile(file(name)); }

    // USERON.BBS with one caller on the node.
    void bbsCaller(int node, const std::string& name, uint16_t speed = 38400) {
        gbe2e::UseronEntry entry;
        entry.name = name;
        entry.speed = speed;
        gbe2e::writeUseron(file("USERON.BBS"), {{node, entry}});
    }
    void knownCaller(const std::string& name, int promptMode = 3) {
        gbe2e::appendFile(file("GBNT!ALS.GBD"), aliasRecord(0, name, promptMode));
    }

    // The headless door's local screen, as mirrored to its file.
    std::string localScreen(int node = 1) const { return read("GBNT!LCL." + std::to_string(node)); }
    ::testing::AssertionResult waitForLocal(const std::string& text, int node = 1) {
        if (gbe2e::waitUntil([&] { return localScreen(node).find(text) != std::string::npos; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "local screen never showed \"" << text << "\":\n"
                                             << localScreen(node);
    }
    bool localShows(const std::string& text, int node = 1) const {
        return localScreen(node).find(text) != std::string::npos;
    }

    // Answers the first-time interview with the real name.
    ::testing::AssertionResult interview(Terminal& t, char sex = 'M') {
        auto asked = t.waitForText("(R/A) [A] :");
        if (!asked) return asked;
        t.type("R");
        auto sexAsked = t.waitForText("(M/F)?");
        if (!sexAsked) return sexAsked;
        t.type(std::string(1, sex));
        return ::testing::AssertionSuccess();
    }

    // The minutes line of the welcome. The caller's clock starts a moment before the line is
    // printed and the minutes left are truncated, so when a second ticks over in between the
    // line names one minute less; both are right.
    static std::vector<std::string> minutesLines(int minutes, const std::string& before = "") {
        std::vector<std::string> lines{before + "You have " + std::to_string(minutes) + " minutes."};
        if (minutes > 0) lines.push_back(before + "You have " + std::to_string(minutes - 1) + " minutes.");
        return lines;
    }
    // The line on the caller's terminal, as waitForText would find it (in order, moving on).
    static ::testing::AssertionResult waitForMinutes(Terminal& t, int minutes,
                                                     const std::string& before = "") {
        const std::vector<std::string> lines = minutesLines(minutes, before);
        std::string found;
        gbe2e::waitUntil([&] {
            for (const std::string& line : lines)
                if (t.printedSinceMatch().find(line) != std::string::npos) found = line;
            return !found.empty();
        });
        return t.waitForText(found.empty() ? lines.front() : found);
    }
    // The line on a repainted screen (the local terminal).
    static ::testing::AssertionResult waitForMinutesOnScreen(Terminal& t, int minutes) {
        const std::vector<std::string> lines = minutesLines(minutes);
        const bool shown = gbe2e::waitUntil([&] {
            for (const std::string& line : lines)
                if (t.screen().contains(line)) return true;
            return false;
        });
        if (shown) return ::testing::AssertionSuccess();
        return t.waitForScreen(lines.front(), gbe2e::Millis(0));
    }
    // The line on the headless door's copy of its local screen.
    ::testing::AssertionResult waitForLocalMinutes(int minutes, int node = 1) {
        const std::vector<std::string> lines = minutesLines(minutes);
        const bool shown = gbe2e::waitUntil([&] {
            for (const std::string& line : lines)
                if (localShows(line, node)) return true;
            return false;
        });
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "local screen never showed \"" << lines.front() << "\":\n"
                                             << localScreen(node);
    }

    std::optional<gbe2e::NodeRec> nodeRecord(int node) const {
        return gbe2e::activeNode(file("GBNT!USR.GBD"), node);
    }
    int occupants(const std::string& room) const {
        auto r = gbe2e::findRoom(file("GBNT!CNF.GBD"), room);
        return r ? r->occupants : -1;
    }
    ::testing::AssertionResult nodeRecordWritten(int node) {
        if (gbe2e::waitUntil([&] { return nodeRecord(node).has_value(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "node record " << node << " never written";
    }
};

}  // namespace sessione2e
