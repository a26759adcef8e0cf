// The door's side of the exchange service: finding it, registering this node, and sending and
// fetching events.
#include "door/exchange/service.h"

#include "door/base/config.h"
#include "platform/exchange.h"

namespace door::exchange {

namespace {

ServiceState state;

}  // namespace

const ServiceState& service() { return state; }

void resetService() { state = ServiceState{}; }

ServiceFound detectService() {
    state.active = false;
    ServiceFound found;
    ExchangeHello hello{};
    if (!exchangeConnect(config().exchangeInterrupt, hello)) return found;
    if (hello.signature != EXCHANGE_SIGNATURE) {
        exchangeDisconnect();
        return found;
    }
    found.found = true;
    found.major = hello.major;
    found.minor = hello.minor;
    state.versionMajor = hello.major;
    state.versionMinor = hello.minor;

    exchangeRegister(config().node);
    if (found.tooOld()) {
        // Ignored for the whole run: drop the connection so that nothing it pushes keeps waking
        // the idle wait.
        exchangeDisconnect();
        return found;
    }
    state.active = true;
    // The door waits for the service only in its one wait loop.
    exchangeWaitsInLoop(true);
    state.lastLink = ExchangeLink::Up;
    state.lossShown = false;
    return found;
}

LinkChange linkChange() {
    if (!state.active) return LinkChange::None;
    const ExchangeLink link = exchangeLink();
    // Until the first answer nothing has changed: the start-up already told the sysop.
    if (link == state.lastLink || link == ExchangeLink::Pending || link == ExchangeLink::None)
        return LinkChange::None;
    LinkChange change = LinkChange::None;
    switch (link) {
    case ExchangeLink::Down:
        if (!state.lossShown) change = LinkChange::Lost;
        state.lossShown = true;
        break;
    case ExchangeLink::Refused:
        change = LinkChange::Refused;
        break;
    case ExchangeLink::Up:
        change = state.lossShown ? LinkChange::Back : LinkChange::Accepted;
        state.lossShown = false;
        break;
    default:
        break;
    }
    state.lastLink = link;
    return change;
}

void sendEvent(ChatEvent event) {
    if (!state.active || event.origin == ORIGIN_RECEIVED) return;
    exchangeSend({event.code, event.target, event.fromNode, event.check});
}

bool pollEvent(ChatEvent& event) {
    if (!state.active) return false;
    ExchangeEvent taken;
    if (!exchangePoll(taken)) return false;
    event.code = taken.code;
    event.fromNode = taken.fromNode;
    event.target = taken.target;
    event.origin = ORIGIN_NONE;
    event.check = taken.check;
    return true;
}

uint8_t unreachedNode() { return state.active ? exchangeUndelivered() : 0; }

uint32_t eventsLostHere() { return state.active ? exchangeLostHere() : 0; }

bool sendsDropped() { return state.active && exchangeSendsDropped() != 0; }

ExchangeInfo serviceInfo() {
    if (!state.active) return {};
    return exchangeInfo(config().node);
}

}  // namespace door::exchange
