// The door's side of the monitor: the node's facts as a status line, and the start and stop of
// the publishing.
#include "door/console/remote_console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/console/sysop.h"
#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/monitor_protocol.h"
#include "platform/monitor_server.h"

namespace door::console {

namespace {

bool monitorWanted = false;  // the door publishes its screen (or tried to)

constexpr char NO_MONITOR[] =
    "--- No monitor socket for this node (it answers elsewhere, or NODEWEAVER_DIR is not private)";

// A field of the status line: at most `limit` bytes of text, without the bytes that would end
// the field or the line or act on the monitor's terminal.
void addField(std::string& line, const char* text, size_t limit) {
    if (!line.empty()) line += '\t';
    for (size_t i = 0; i < limit && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        line += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
}

void addNumber(std::string& line, long value) {
    char text[24];
    snprintf(text, sizeof text, "%ld", value);
    addField(line, text, sizeof text);
}

}  // namespace

size_t monitorStatusLine(char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    std::string line;
    addNumber(line, MONITOR_STATUS_VERSION);
    addNumber(line, config().node);
    addField(line, store::ownNode().name, sizeof store::ownNode().name);
    const char* bbsName = statusRealName();
    addField(line, bbsName[0] != '\0' ? bbsName : store::ownNode().name, NODE_NAME_SIZE);
    addField(line, store::currentRoom().name, sizeof store::currentRoom().name);
    addNumber(line, toggles().promptMode());
    addNumber(line, toggles().lineMode() ? 1 : 0);
    addNumber(line, terminal::minutesLeft());
    addNumber(line, long(terminal::callerIdleSeconds()));
    // The caller's character set follows the codec row in use; CP437 unless it is a UTF-8 one.
    addField(line, terminal::callerCodec().utf8 ? "UTF-8" : "CP437", 8);
    line += '\n';
    const size_t n = line.size() < size ? line.size() : size - 1;
    memcpy(out, line.data(), n);
    if (n < size) out[n] = '\0';
    return n;
}

bool startMonitor() {
    monitorWanted = true;
    if (monitorStart(unsigned(config().node), monitorStatusLine)) return true;
    // The door runs on; the sysop learns why gbnet-monitor cannot reach this node.
    terminal::printLocal("%s", NO_MONITOR);
    return false;
}

void renewMonitor() {
    if (!monitorWanted) return;
    const bool was = monitorListening();
    if (was ? monitorRenew() : monitorStart(unsigned(config().node), monitorStatusLine)) {
        if (!was) terminal::printLocal("--- Monitor socket for this node ready.");
        return;
    }
    if (was) terminal::printLocal("%s", NO_MONITOR);
}

void stopMonitor() {
    monitorStop();
    monitorWanted = false;
}

}  // namespace door::console
