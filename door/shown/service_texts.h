// What the caller and the sysop are told of the exchange service: found at start-up, and the
// link lost, back or refused.
#pragma once

#include "door/exchange/service.h"

namespace door::shown {

// The start-up's lines for the sysop on what the look for the service found.
void tellServiceFound(const exchange::ServiceFound& found);
// One change of the link, told once: the caller hears of a loss and the way back, the sysop of a
// refusal and an acceptance.
void tellLinkChange(exchange::LinkChange change);
// Tells the caller when the service took not all he typed, and of every node that the rest of
// what he typed did not reach.
void tellUnreachedNodes();
// Tells the caller how many events the service dropped for this node, and reads the node table
// again for what they may have said.
void tellLostEvents();

}  // namespace door::shown
