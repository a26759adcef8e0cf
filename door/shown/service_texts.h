// What the caller and the sysop are told of the exchange service: found at start-up, the link
// lost, failing, refused or back, and text that was not sent.
#pragma once

#include <cstdint>

#include "door/exchange/service.h"

namespace door::shown {

// The start-up's lines for the sysop on what the look for the service found.
void tellServiceFound(const exchange::ServiceFound& found);
// One change of the link, told once: the caller hears of a loss (a refusal included) and the way
// back; the local screen and standard error (the BBS's log) hear where the door looked and why it
// failed, and a refusal and an acceptance.
void tellLinkChange(const exchange::LinkNews& news);
// The service says node's door went without a word: its caller, when this node knew him, dropped
// carrier.
void tellNodeGone(uint8_t node);
// The nodes whose door still held the node when the service said so are looked at again a few
// times, briefly apart: from the wait loop, and when the next look is due (ms, -1 none).
void lookAgainAtGone();
int msToGoneLook();
void resetGoneLooks();
// Tells the caller when the service took not all he typed, and of every node that the rest of
// what he typed did not reach.
void tellUnreachedNodes();
// Tells the caller how many events the service dropped for this node, and reads the node table
// again for what they may have said.
void tellLostEvents();

}  // namespace door::shown
