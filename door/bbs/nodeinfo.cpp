// Remote Access's node information file USERON.BBS: this node's caller at
// start-up and the list of users online.

#include "door/bbs/nodeinfo.h"

#include <cstdio>
#include <cstring>

#include "common/event.h"
#include "common/little_endian.h"
#include "common/names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/engine/events.h"
#include "door/store/store.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

namespace door::bbs {

using namespace terminal;
using namespace store;
using namespace engine;
namespace {
// Finds out who this node's caller is and prints the users online, from USERON.BBS or, without
// Remote Access, from the drop file's facts and the door's own node table. The handle opened by
// openNodeInfo() is shared through NodeInfoState, so it has to be open before loadOwnNodeEntry()
// or the Remote Access list can read a record. Both start-up routes also set the path of this
// node's page file, and both lists leave behind the highest node shown, which the page command
// uses as its limit.
NodeInfoState state;
}  // namespace

NodeInfoState& nodeInfo() { return state; }

namespace {

// Fields of a USERON.BBS record that the door reads.
constexpr int USERON_NAME = 0;
constexpr int USERON_NAME_SIZE = 36;
constexpr int USERON_HANDLE = 36;
constexpr int USERON_HANDLE_SIZE = 36;
constexpr int USERON_LINE = 72;
constexpr int USERON_SPEED = 73;
constexpr int USERON_CITY = 75;
constexpr int USERON_CITY_SIZE = 26;
// The city field ends at byte 100 (75 + 26 - 1); byte 101 lies between it and the status and is
// not read.
constexpr int USERON_STATUS = 102;
constexpr int USERON_STATUS_TEXT = 103;
constexpr int USERON_STATUS_TEXT_SIZE = 11;

// Indexed directly by the status byte, so the order of the entries matters.
constexpr const char* ACTIVITY_NAMES[8] = {
    // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
    "Browsing",      "File Tranfer",         "Mail",     "Door", "Chatting with SysOp",
    "Questionnaire", "Real Time Conference", "New User",
};
// Statuses Remote Access may add beyond the eight known ones.
constexpr const char* ACTIVITY_UNKNOWN = "Busy";

// The record with its length-prefixed fields turned into C texts.
struct UseronEntry {
    unsigned char raw[USERON_RECORD_SIZE];
    char* name() { return reinterpret_cast<char*>(raw + USERON_NAME); }
    char* handle() { return reinterpret_cast<char*>(raw + USERON_HANDLE); }
    char* city() { return reinterpret_cast<char*>(raw + USERON_CITY); }
    char* statusText() { return reinterpret_cast<char*>(raw + USERON_STATUS_TEXT); }
    // Runs once per record: a second pass would take the first character of each text for a length
    // byte. The line, speed and status bytes stay as read.
    void convert() {
        pascalToC(name(), USERON_NAME_SIZE);
        pascalToC(handle(), USERON_HANDLE_SIZE);
        pascalToC(city(), USERON_CITY_SIZE);
        pascalToC(statusText(), USERON_STATUS_TEXT_SIZE);
    }
};

// Positions count from 1, so record 3 starts at byte 2 * 214 = 428. A closed file, a failed seek
// and a short read all give false, which the list takes as its end.
bool readEntry(uint32_t position, UseronEntry& entry) {
    if (nodeInfo().nodeInfoFile < 0) return false;
    if (dosSeek(nodeInfo().nodeInfoFile, long(position - 1) * USERON_RECORD_SIZE, SEEK_SET) < 0) return false;
    return readWithRetry(nodeInfo().nodeInfoFile, entry.raw, USERON_RECORD_SIZE) == USERON_RECORD_SIZE;
}

void printRule() {
    char rule[74];
    std::memset(rule, '-', 73);
    rule[73] = '\0';
    printCoded("%s\n", rule);
}

}  // namespace

// The byte is read as unsigned, so 200 is not taken for a negative length; in a 36-byte field it
// is cut to 35, which leaves the last byte for the terminator. Source and destination overlap by
// all but one byte, hence memmove.
void pascalToC(char* text, int fieldSize) {
    if (fieldSize <= 0) return;
    int length = static_cast<unsigned char>(text[0]);
    if (length > fieldSize - 1) length = fieldSize - 1;
    std::memmove(text, text + 1, std::size_t(length));
    text[length] = '\0';
}

void pascalToC(char* text) { pascalToC(text, 256); }

// The directory and file name are joined without a separator, so nodePath must already end in one.
// An earlier handle is closed first so that it is not lost. On failure the handle stays negative,
// and ending the door is left to the code that called.
bool openNodeInfo() {
    char path[PATH_FIELD + NODE_FILE_FIELD];
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, config().nodeFileName);
    closeNodeInfo();
    nodeInfo().nodeInfoFile = dosOpen(path, DOS_READWRITE | DOS_DENY_NONE | DOS_BINARY);
    if (nodeInfo().nodeInfoFile < 0) {
        printLocal("DOS ERROR: %d", dosLastError());
        printLocal("Unable to open node information file: %s\n\rAborting...", path);
        return false;
    }
    return true;
}

void releaseForShell() {
    nodeInfo().heldBeforeShell = nodeInfo().nodeInfoFile >= 0;
    if (nodeInfo().heldBeforeShell) closeNodeInfo();
}

// The result of the reopening is not passed on: if it fails, the error is printed locally and
// later reads find no file. Clearing the flag keeps a second call from opening the file again.
void reopenAfterShell() {
    if (nodeInfo().heldBeforeShell) openNodeInfo();
    nodeInfo().heldBeforeShell = false;
}

void resetNodeInfo() {
    // Closed before the assignment, which would otherwise overwrite the open handle with -1.
    closeNodeInfo();
    nodeInfo() = NodeInfoState{};
}

void closeNodeInfo() {
    if (nodeInfo().nodeInfoFile >= 0) dosClose(nodeInfo().nodeInfoFile);
    nodeInfo().nodeInfoFile = -1;
}

bool loadOwnNodeEntry(uint8_t node) {
    // Set before anything can fail, so checkPages() has a path even when this returns false.
    std::snprintf(nodeInfo().pageFilePath, sizeof nodeInfo().pageFilePath, "%sNODE%u.RA",
                  config().semaphorePath, unsigned(node));
    // Position 0 would wrap in the unsigned subtraction of readEntry().
    if (node == 0) return false;
    UseronEntry entry;
    if (!readEntry(node, entry)) return false;
    pascalToC(entry.name(), USERON_NAME_SIZE);
    pascalToC(entry.handle(), USERON_HANDLE_SIZE);
    upperCaseText(entry.name());
    upperCaseText(entry.handle());
    // The handle is used only when handles are switched on and this caller has one; otherwise the
    // name stands.
    const char* chosen = config().useHandles && entry.handle()[0] != '\0' ? entry.handle() : entry.name();
    store::setOwnNameOnly(chosen);
    startupConfig().speed = getLE16(entry.raw + USERON_SPEED);
    return true;
}

void useDoorNodes(uint8_t node) {
    std::snprintf(nodeInfo().pageFilePath, sizeof nodeInfo().pageFilePath, "%sNODE%u.RA",
                  config().semaphorePath, unsigned(node));
    const char* chosen = config().callerName;
    const bool nameUnknown = chosen[0] == '\0' || std::strcmp(chosen, "UNKNOWN") == 0;
    // A handle also replaces a missing name when handles are off: "UNKNOWN" with the handle "Ace"
    // gives "Ace". With no handle, the name is kept as it is, even when empty.
    if ((config().useHandles || nameUnknown) && config().callerHandle[0] != '\0')
        chosen = config().callerHandle;
    store::setOwnNameOnly(chosen);
    startupConfig().speed = config().dropSpeed;
}

bool nodeInDoor(int node) {
    NodeRecord record;
    // The range is tested first, so the node table is not asked for a slot outside 1 to 49.
    return node >= 1 && node <= MAX_NODE && store::readNodeSlot(node, record) == 1;
}

namespace {

// The users online as the door's own node table has them: its callers are all there is.
void listDoorNodes() {
    nodeInfo().highestListedNode = 0;
    for (int i = 1; i <= MAX_NODE; ++i) {
        NodeRecord record;
        const int slot = store::readNodeSlot(i, record);
        // A negative answer ends the list, while 0 is merely a slot to pass over.
        if (slot < 0) break;
        if (slot == 0) continue;
        nodeInfo().highestListedNode = uint16_t(i);
        // The precision bounds the read to the field, so the stored name needs no terminator; the
        // extra byte holds the one added here.
        char name[sizeof record.name + 1];
        std::snprintf(name, sizeof name, "%.*s", int(sizeof record.name), record.name);
        printCoded("%2d %-20.20s %-20s\n", i, name, "Gabblenet!");
    }
}

}  // namespace

void listUsersOnline() {
    printCoded("@9\nList of Users Online\n");
    printCoded("@B # Name                 Action               From\n");
    setColour(9);
    printRule();
    setColour(0x0E);

    if (config().withoutRa) {
        listDoorNodes();
        setColour(9);
        printRule();
        return;
    }
    // Stays 0 when no record can be listed, and pageCommand() then refuses every node number.
    nodeInfo().highestListedNode = 0;
    for (uint32_t i = 1; i <= 0xFFFF; ++i) {
        UseronEntry entry;
        if (!readEntry(i, entry)) break;
        // A record counts only when its own line byte equals its position and its name length is
        // not 0. This test must come before convert(), which puts the first character where the
        // length was.
        if (uint32_t(entry.raw[USERON_LINE]) != i || entry.raw[USERON_NAME] == 0) continue;
        nodeInfo().highestListedNode = uint16_t(i);
        entry.convert();
        // The limit is checked before the index, because the file may hold more records than the
        // door has nodes.
        bool inDoor = i <= uint32_t(MAX_NODE) && store::known().namesByNode[i][0] != '\0';
        const char* shown = entry.name();
        if (inDoor)
            shown = store::known().namesByNode[i];
        else if (config().useHandles && entry.handle()[0] != '\0')
            shown = entry.handle();
        printCoded("%2d %-20.20s ", int(i), ShownName(shown).text());

        uint8_t status = entry.raw[USERON_STATUS];
        const char* activity = ACTIVITY_UNKNOWN;
        // The door's own callers come first, whatever Remote Access has stored. Otherwise 255
        // selects the record's own text, 0 to 7 the table (3 gives "Door"), and 8 to 254 remain
        // "Busy".
        if (inDoor)
            activity = "Gabblenet!";
        else if (status == 255)
            activity = entry.statusText();
        else if (status < 8)
            activity = ACTIVITY_NAMES[status];
        printCoded("%-20s", ShownName(activity).text());
        printCoded(" %-20s\n", ShownName(entry.city()).text());
    }

    setColour(9);
    printRule();
}

}  // namespace door::bbs
