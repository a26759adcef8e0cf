// Shared pieces of the profile end-to-end tests: alias records, the compiled
// questionnaire and the action table written as the tools write them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/table_records.h"
#include "tests/e2e/harness/harness.h"

namespace profile {

using namespace gbe2e;

using gbe2e::aliasRecord;

struct AliasView {
    int number;
    std::string realName, alias;
    char sex;
    int promptMode;
};

inline std::vector<AliasView> readAliases(const std::string& path) {
    std::string bytes = readFile(path);
    std::vector<AliasView> list;
    for (size_t at = 0; at + 76 <= bytes.size(); at += 76) {
        const char* r = bytes.data() + at;
        list.push_back({uint8_t(r[0]) | uint8_t(r[1]) << 8, std::string(r + 2), std::string(r + 38), r[74],
                        uint8_t(r[75])});
    }
    return list;
}

struct FieldDef {
    const char* name;
    int maxLength;  // longest answer
};

// GBNT!QST.DAT for NAME, SEX and the fields, back to back from offset 43.
inline std::string questionTable(const std::vector<FieldDef>& fields) {
    std::string bytes;
    auto add = [&bytes](const char* name, int length, int offset) {
        unsigned char raw[QUESTION_RECORD_SIZE];
        encodeQuestionRecord(makeQuestionRecord(name, int16_t(length), int16_t(offset)), raw);
        bytes.append(reinterpret_cast<char*>(raw), sizeof raw);
    };
    add("NAME", 41, 0);
    add("SEX", 2, 41);
    int offset = 43;
    for (const FieldDef& f : fields) {
        add(f.name, f.maxLength + 1, offset);
        offset += f.maxLength + 1;
    }
    return bytes;
}

// GBNT!ACT.DAT with the (word, sentence) slots.
inline std::string actionTable(const std::vector<std::pair<std::string, std::string>>& slots) {
    ActionTable table{};
    for (size_t i = 0; i < slots.size() && i < size_t(ACTION_SLOTS); ++i)
        setActionRecord(table.slots[i], slots[i].first.c_str(), slots[i].second.c_str());
    std::string bytes(ACTION_TABLE_SIZE, '\0');
    encodeActionTable(table, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

}  // namespace profile

namespace profile {

// A door for a remote caller on node n of a shared directory, known to the
// alias file already (or not: then the interview runs).
struct Node {
    int node;
    std::unique_ptr<Door> door;
    Terminal& caller() { return door->caller(); }
    Terminal& sysop() { return door->sysop(); }
};

// The chat has started: the line with the caller's minutes is shown. The
// number itself is not compared: a second may pass between the start of the
// caller's clock and that line, and then 20 minutes show as 19.
inline ::testing::AssertionResult chatRuns(Terminal& t) {
    ::testing::AssertionResult shown = t.waitForText("Remote Access 2.x Version.\nYou have ");
    if (!shown) return shown;
    return t.waitForText(" minutes.\n");
}

// USERON.BBS for the callers by node, then the door of node n started with
// the standard options and extra ones; waits until the chat runs when the
// caller is known.
inline std::unique_ptr<Door> startNode(const TempDir& dir, int n, std::vector<std::string> extra = {},
                                       bool sysopConsole = true) {
    auto door = std::make_unique<Door>(dir);
    door->config.sysopConsole = sysopConsole;
    // A tall local screen keeps the start-up messages in view for the sysop checks.
    door->config.rows = 60;
    std::vector<std::string> options = {"N" + std::to_string(n), "P1", "A1", "T20", "F1"};
    options.insert(options.end(), extra.begin(), extra.end());
    door->startRemote(options);
    return door;
}

}  // namespace profile
