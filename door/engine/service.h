// The door's side of the exchange service that relays events between nodes.
#pragma once

#include <cstdint>

#include "common/event.h"
#include "platform/exchange.h"

namespace door::engine {

struct ServiceState {
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    bool active = false;  // found, registered and recent enough
    // The link as last reported, and whether the caller was told it was lost.
    ExchangeLink lastLink = ExchangeLink::Up;
    bool lossShown = false;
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
// Tells the caller and the sysop once when the link to the service is lost and once when it is
// back, and the sysop when the service refuses this node. Nothing while the door runs without a
// service.
void noticeServiceLink();
// The information call: nodes supported, environment and sync errors; all 0 while the service
// is not active.
ExchangeInfo serviceInfo();

// Service state back to its first values (tests).
void resetService();

}  // namespace door::engine
