// The door's client of the exchange service that relays events between nodes: finding it,
// registering this node, sending and fetching events, the information call and the state of the
// link. The layer just above the base: every layer that sends or polls calls it directly. It
// prints nothing; what it finds is a result for the layers that show it.
#pragma once

#include <cstdint>

#include "common/event.h"
#include "platform/exchange.h"

namespace door::exchange {

struct ServiceState {
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    bool active = false;  // found, registered and recent enough
    // The link as last reported, and whether the caller was told it was lost.
    ExchangeLink lastLink = ExchangeLink::Up;
    bool lossShown = false;
};
const ServiceState& service();

// The oldest version of the service the door uses.
inline constexpr uint8_t SERVICE_MIN_MAJOR = 7;

// What the look for the service found.
struct ServiceFound {
    bool found = false;  // a service answered with the right signature
    uint8_t major = 0;
    uint8_t minor = 0;
    bool tooOld() const { return found && major < SERVICE_MIN_MAJOR; }
};
// Looks for the service and registers this node; the service is active afterwards when it was
// found and is recent enough (an older one is let go for the whole run).
ServiceFound detectService();
// Sends an event to the other nodes (only when the service is active and the event was not
// received from another node).
void sendEvent(ChatEvent event);
// Fetches one waiting event; false when none.
bool pollEvent(ChatEvent& event);
// A node that what this node sends no longer reaches (the service could not queue more for it),
// once per run of overflow; 0 when none is left to tell.
uint8_t unreachedNode();
// Whether events this node sent since the last look did not go out at all (the service did not
// take them).
bool sendsDropped();
// Events the service dropped for this node (its queue was full) since the last look.
uint32_t eventsLostHere();

// What changed in the link to the service since the last look, to be told once each.
enum class LinkChange : uint8_t {
    None,      // nothing to tell
    Lost,      // lost: the caller hears it once until it is back
    Refused,   // the service refused this node (another connection holds it)
    Back,      // back after a loss the caller heard of
    Accepted,  // accepted after a refusal or a late first answer (for the sysop)
};
// Nothing while the door runs without a service.
LinkChange linkChange();

// The information call: nodes supported, environment and sync errors; all 0 while the service
// is not active.
ExchangeInfo serviceInfo();

// Service state back to its first values (tests).
void resetService();

}  // namespace door::exchange
