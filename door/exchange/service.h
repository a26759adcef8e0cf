// The door's client of the exchange service that relays events between nodes: finding it,
// registering this node, sending and fetching events, the information call and the state of the
// link. The layer just above the base: every layer that sends or polls calls it directly. It
// prints nothing; what it finds is a result for the layers that show it.
//
// A door that does not reach the service at start keeps looking for it, as after a lost link;
// what is sent while the link is not known to be up yet (before the first answer, and for a
// moment after a registration that followed a loss, while the other doors come back too) is held
// and sent once it is; what is sent once the caller was told the link is lost goes nowhere, and
// the senders of whole texts hear so (sendEvent's result).
#pragma once

#include <cstdint>

#include "common/event.h"
#include "platform/exchange.h"

namespace door::exchange {

// The oldest version of the service the door uses.
inline constexpr uint8_t SERVICE_MIN_MAJOR = 7;
// While no service answers, the door looks again this often.
inline constexpr int LOOK_AGAIN_MS = 1000;
// After a registration that followed a loss, what is sent is held this long: every other door,
// looking at the same pace, has registered again by then.
inline constexpr int SETTLE_MS = LOOK_AGAIN_MS + 500;
// Events held at most; past that the rest is dropped and the caller told.
inline constexpr int HELD_EVENTS = 256;

struct ServiceState {
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    bool active = false;     // a service recent enough answered: the door uses it
    bool inUse = false;      // the door talks to a service or looks for one (not an ignored one)
    bool lossShown = false;  // the caller was told the link is lost, and not yet that it is back
};
const ServiceState& service();

// What the look for the service found.
struct ServiceFound {
    bool found = false;  // a service answered with the right signature
    uint8_t major = 0;
    uint8_t minor = 0;
    bool tooOld() const { return found && major < SERVICE_MIN_MAJOR; }
};
// Looks for the service and registers this node; the service is active afterwards when it was
// found and is recent enough (an older one is let go for the whole run). When none answers, the
// door keeps looking from its wait loop.
ServiceFound detectService();
// Sends an event to the other nodes (only when the event was not received from another node).
// False when it goes nowhere: the door uses a service and the link to it is down (held events
// count as sent).
bool sendEvent(ChatEvent event);

// What one poll of the service gave.
enum class Polled : uint8_t {
    Nothing,
    Event,     // an event of another node
    NodeGone,  // the service says node event.fromNode's door went without a word
};
Polled pollEvent(ChatEvent& event);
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
    Lost,      // lost, or not reached at start: the caller hears it once until it is back
    Failing,   // still down, for another reason than the one told (for the sysop)
    Refused,   // the service refused this node (another connection holds it)
    Back,      // back after a loss the caller heard of
    Accepted,  // accepted after a refusal or a late first answer (for the sysop)
    Found,     // a service answered for the first time after the start (for the sysop)
    TooOld,    // ... and is older than the door uses: let go for the whole run
};
struct LinkNews {
    LinkChange change = LinkChange::None;
    ExchangeProblem problem;   // why the link is down (Lost, Failing)
    uint8_t refusal = 0;       // the service's answer (Refused)
    bool heldDropped = false;  // text held for the link went nowhere: the caller hears it
    bool tellCaller = false;   // the caller hears of the loss now (once until it is back)
};
// Nothing while the door runs without a service.
LinkNews linkChange();

// The door can deliver: no service is in use (the door runs alone), or the link is up or its
// events are held for it. False once the caller was told the link is lost, or the node is refused,
// and while held events did not fit.
bool delivering();

// Milliseconds until the link wants another look (a look for the service, the end of holding);
// -1 when it waits for nothing.
int msToNextLook();

// The socket directory the door looks in (for what the sysop is told).
const char* socketDir();

// The information call: nodes supported, environment and sync errors; all 0 while the service
// is not active.
ExchangeInfo serviceInfo();

// The door ends cleanly: its node is let go in words, so nobody is told it vanished.
void leaveService();

// Service state back to its first values (tests).
void resetService();

}  // namespace door::exchange
