// The sysop's console reached from anywhere: the node's local screen published to gbnet-monitor
// over the node's monitor socket (platform/monitor_server.h), the monitor's keys taken as the local
// keyboard's, and the node's facts for the monitor's list of doors.
#pragma once

#include <cstddef>

namespace door::console {

// Starts publishing once the node number is known for good; false when the node's socket cannot
// be had (another door answers on it, or the directory is not private): the door runs on without.
bool startMonitor();
void stopMonitor();
// The link to the service is back: the service's directory may have been made again, and the
// node's socket with it went. Listens under its name again (or, when it could not at start, tries
// once more).
void renewMonitor();

// The status line the monitor lists (see platform/monitor_protocol.h); its length.
size_t monitorStatusLine(char* out, size_t size);

}  // namespace door::console
