// The door's side of the exchange service that relays events between nodes.
#pragma once

#include <cstdint>

#include "door/base/event.h"

namespace door::engine {

struct ServiceState {
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    bool active = false;  // found, registered and recent enough
};
const ServiceState& service();

// Looks for the service, registers this node and prints what it found; the service is active
// afterwards when it is usable.
void detectService();
// Sends an event to the other nodes (only when the service is active and the event was not
// received from another node).
void sendEvent(ChatEvent event);
// Fetches one waiting event; false when none.
bool pollEvent(ChatEvent& event);
// The information call: word 1 (low byte nodes supported, high byte environment) and word 2
// (sync errors).
void serviceInfo(uint16_t& word1, uint16_t& word2);

// Service state back to its first values (tests).
void resetService();

}  // namespace door::engine
