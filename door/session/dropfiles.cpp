// The drop files a BBS writes for its doors: DOOR.SYS and DORINFO1.DEF give
// the port, the node (DOOR.SYS only), the minutes and the graphics mode;
// DOOR32.SYS gives the caller's line itself. Each also names the caller and
// the line speed, which the door takes when the BBS is not Remote Access.
#include "door/session/dropfiles.h"

#include <cstdio>
#include <cstring>

#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/session/options.h"
#include "door/terminal/codec.h"
#include "door/terminal/output.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/line_reader.h"
#include "platform/line_transport.h"

namespace door::session {

using namespace terminal;
namespace {

constexpr uint16_t DROP_LINE_MAX = 255;

// Reads drop-file lines one after the other; lines past the end of the file
// read as empty.
struct DropFile {
    int fd = -1;
    bool ended = false;
    char line[DROP_LINE_MAX + 1] = "";

    // Returns true when this line was the file's last (the file ended in it).
    bool next() {
        if (ended) {
            line[0] = '\0';
            return true;
        }
        line[0] = '\0';
        if (readLine(fd, line, DROP_LINE_MAX) == 1) ended = true;
        return ended;
    }
    void skip(int count) {
        for (int i = 0; i < count; ++i) next();
    }
};

int16_t portOf(const char* line) { return int16_t(uint8_t(line[3]) - uint8_t('1')); }

// The drop file of the kind: the name an argument or the node directory gave, else the
// name the options read it under.
void openDropFile(DropFile& file, const char* name, char* path, size_t pathSize) {
    const char* given = startupConfig().dropFileName;
    snprintf(path, pathSize, "%s%s", startupConfig().dropFilePath, given[0] != '\0' ? given : name);
    file.fd = dosOpen(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (file.fd < 0) {
        if (dosLastError() == DOS_ERR_ACCESS_DENIED)
            printLocal("*** unable to read %s (permission denied).", path);
        else
            printLocal("*** unable to find %s.", path);
        endDoor(2);
    }
    resetLineReader();
}

// A caller's name from a drop file, upper case as the door keeps every name; cut to the field.
void takeCallerText(char* field, const char* text) {
    while (*text == ' ') ++text;
    snprintf(field, CALLER_NAME_FIELD, "%s", text);
    size_t length = strlen(field);
    while (length > 0 && field[length - 1] == ' ') field[--length] = '\0';
    upperCaseText(field);
}

// The line speed a drop file gives ("38400" or "38400 BAUD,N,8,1"); a remote line that tells
// none still counts as remote.
void takeSpeed(const char* text) {
    const uint32_t speed = decimalValue(text);
    startupConfig().dropSpeed = speed != 0 ? speed : 38400;
}

}  // namespace

void readDoorSys() {
    char path[PATH_FIELD + 16];
    DropFile file;
    openDropFile(file, "DOOR.SYS", path, sizeof path);

    const bool endedInFirstLine = file.next();
    bool refused = false;
    if (startsWith(file.line, "COM")) {
        if (!startupConfig().lineGiven) startupConfig().port = portOf(file.line);
        file.next();
        if (startupConfig().port >= 0) takeSpeed(file.line);
        file.skip(1);
        file.next();
        startupConfig().node = uint16_t(decimalValue(file.line));
        file.skip(5);
        file.next();
        takeCallerText(startupConfig().callerName, file.line);
        file.skip(8);
        file.next();
        startupConfig().minutesRemaining = uint16_t(decimalValue(file.line));
        file.next();
        const int graphics = graphicsForDoorSys(file.line);
        if (graphics >= 0) toggles().setGraphics(uint8_t(graphics));
        file.next();
        const uint32_t pageLength = decimalValue(file.line);
        if (pageLength >= 10 && pageLength <= 200) startupConfig().callerRows = uint8_t(pageLength);
        file.skip(14);
        file.next();
        takeCallerText(startupConfig().callerHandle, file.line);
    } else {
        printLocal("*** illegal %s file", path);
        refused = true;
    }
    dosClose(file.fd);
    if (refused || endedInFirstLine) endDoor(2);

    // The node tables and the node table's records hold nodes 1-49.
    if (startupConfig().node == 0 || startupConfig().node > MAX_NODE) {
        printLocal("Node number %u in %s is out of range: use 1 to %d.", unsigned(startupConfig().node), path,
                   MAX_NODE);
        printUsage();
    }
}

void readDorinfo() {
    char path[PATH_FIELD + 16];
    DropFile file;
    openDropFile(file, "DORINFO1.DEF", path, sizeof path);

    file.skip(3);
    file.next();
    bool refused = false;
    if (startsWith(file.line, "COM")) {
        if (!startupConfig().lineGiven) startupConfig().port = portOf(file.line);
        file.next();
        if (startupConfig().port >= 0) takeSpeed(file.line);
        file.skip(1);
        char first[CALLER_NAME_FIELD];
        char last[CALLER_NAME_FIELD];
        file.next();
        takeCallerText(first, file.line);
        file.next();
        takeCallerText(last, file.line);
        snprintf(startupConfig().callerName, CALLER_NAME_FIELD, "%.*s%s%s", CALLER_NAME_FIELD - 1, first,
                 last[0] != '\0' ? " " : "", last);
        file.skip(1);
        file.next();
        toggles().setGraphics(graphicsForDorinfo(decimalValue(file.line)));
        file.skip(1);
        file.next();
        startupConfig().minutesRemaining = uint16_t(decimalValue(file.line));
    } else {
        printLocal("*** illegal %s file", path);
        refused = true;
    }
    dosClose(file.fd);
    if (refused) endDoor(2);
}

void readDoor32Sys() {
    char path[PATH_FIELD + 16];
    DropFile file;
    openDropFile(file, "DOOR32.SYS", path, sizeof path);
    char lines[11][DROP_LINE_MAX + 1] = {};
    int count = 0;
    for (; count < 11; ++count) {
        const bool last = file.next();
        snprintf(lines[count], sizeof lines[count], "%s", file.line);
        if (last) {
            ++count;
            break;
        }
    }
    dosClose(file.fd);
    const char* comm = lines[0];
    if (count < 11 || comm[0] < '0' || comm[0] > '2' || comm[1] != '\0') {
        printLocal("*** illegal %s file", path);
        endDoor(2);
    }

    Config& c = startupConfig();
    const int handle = int(decimalValue(lines[1]));
    c.bbsLaunch = 1;
    // A terminal on standard input that is not the sysop's: the BBS's pseudo-terminal of a
    // remote caller.
    const bool callerOnStdio = isTerminal(0) && isTerminal(1) &&
                               !(consoleFd() >= 0 && (sameFile(consoleFd(), 0) || sameFile(consoleFd(), 1)));
    if (c.lineGiven) {
        // The command line named the caller's line.
    } else if ((comm[0] == '2' || comm[0] == '1') && !(handle >= 0 && descriptorOpen(handle)) &&
               callerOnStdio) {
        // A socket or serial handle that is not open here (-1 from a BBS that runs the door on
        // its pseudo-terminal): the caller is on standard input and output, as with comm type 0.
        setLineSettingOfPort(0, "stdio");
        c.port = 0;
    } else if (comm[0] == '2' || comm[0] == '1') {
        // The caller's socket (telnet spoken on it) or serial line, inherited by number.
        if (handle < 0 || handle > 65535) {
            printLocal("*** illegal handle %s in %s", lines[1], path);
            endDoor(2);
        }
        char setting[32];
        snprintf(setting, sizeof setting, "%s:%d", comm[0] == '2' ? "telnet" : "fd", handle);
        setLineSettingOfPort(0, setting);
        c.port = 0;
    } else if (callerOnStdio) {
        setLineSettingOfPort(0, "stdio");
        c.port = 0;
    } else {
        c.port = -1;
    }
    if (c.port >= 0) takeSpeed(lines[2]);
    snprintf(c.bbsName, BBS_NAME_FIELD, "%s", lines[3]);
    takeCallerText(c.callerName, lines[5]);
    takeCallerText(c.callerHandle, lines[6]);
    c.minutesRemaining = uint16_t(decimalValue(lines[8]));
    toggles().setGraphics(graphicsForDoor32(decimalValue(lines[9])));
    c.node = uint16_t(decimalValue(lines[10]));
    if (c.node == 0 || c.node > MAX_NODE) {
        printLocal("Node number %u in %s is out of range: use 1 to %d.", unsigned(c.node), path, MAX_NODE);
        endDoor(2);
    }
}

}  // namespace door::session
