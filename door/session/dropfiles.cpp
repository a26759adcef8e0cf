// The drop files a BBS writes for its doors: DOOR.SYS and DORINFO1.DEF give
// the port, the node (DOOR.SYS only), the minutes and the graphics mode.
#include "door/session/dropfiles.h"

#include <cstdio>

#include "common/line_reader.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/session/options.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"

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

void openDropFile(DropFile& file, const char* name, char* path, size_t pathSize) {
    snprintf(path, pathSize, "%s%s", startupConfig().dropFilePath, name);
    file.fd = dosOpen(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (file.fd < 0) {
        printLocal("*** unable to find %s.", path);
        endDoor(2);
    }
    resetLineReader();
}

}  // namespace

void readDoorSys() {
    char path[PATH_FIELD + 16];
    DropFile file;
    openDropFile(file, "DOOR.SYS", path, sizeof path);

    const bool endedInFirstLine = file.next();
    bool refused = false;
    if (startsWith(file.line, "COM")) {
        startupConfig().port = portOf(file.line);
        file.skip(2);
        file.next();
        startupConfig().node = uint16_t(decimalValue(file.line));
        file.skip(14);
        file.next();
        startupConfig().minutesRemaining = uint16_t(decimalValue(file.line));
        file.next();
        if (startsWith(file.line, "GR")) toggles().setGraphics(GRAPHICS_ANSI);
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
        startupConfig().port = portOf(file.line);
        file.skip(5);
        file.next();
        toggles().setGraphics(uint8_t(decimalValue(file.line)));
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

}  // namespace door::session
