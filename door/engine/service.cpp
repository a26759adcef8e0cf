// The door's side of the exchange service: finding it, registering this
// node, and sending and fetching events.
#include "door/engine/service.h"

#include "door/base/config.h"
#include "door/terminal/output.h"
#include "platform/exchange.h"

namespace door::engine {

using terminal::printCoded;
using terminal::printLocal;

namespace {

ServiceState state;

constexpr uint8_t SERVICE_MIN_MAJOR = 7;

}  // namespace

const ServiceState& service() { return state; }

void resetService() { state = ServiceState{}; }

void detectService() {
    state.active = false;
    ExchangeHello hello{};
    if (!exchangeConnect(config().exchangeInterrupt, hello)) return;
    if (hello.signature != EXCHANGE_SIGNATURE) {
        exchangeDisconnect();
        return;
    }
    state.versionMajor = hello.major;
    state.versionMinor = hello.minor;

    exchangeRegister(config().node);

    printLocal("Found Nodeweaver! Version %d.%d Installed.", int(hello.major), int(hello.minor));
    if (hello.major < SERVICE_MIN_MAJOR) {
        printLocal("!!! version 7.0 or later required, ignoring installed Nodeweaver!");
        // Ignored for the whole run: drop the connection so that nothing it
        // pushes keeps waking the idle wait.
        exchangeDisconnect();
        return;
    }
    state.active = true;
    // The door waits for the service only in its one wait loop.
    exchangeWaitsInLoop(true);
    state.lastLink = ExchangeLink::Up;
    state.lossShown = false;
}

void noticeServiceLink() {
    if (!state.active) return;
    const ExchangeLink link = exchangeLink();
    // Until the first answer nothing has changed: the start-up already told the sysop.
    if (link == state.lastLink || link == ExchangeLink::Pending || link == ExchangeLink::None) return;
    switch (link) {
    case ExchangeLink::Down:
        if (!state.lossShown)
            printCoded("~@F*** Link lost: nobody else can see you until the link is back.\n");
        state.lossShown = true;
        break;
    case ExchangeLink::Refused:
        printLocal("!!! Nodeweaver refused node %d: another connection holds it", int(config().node));
        break;
    case ExchangeLink::Up:
        if (state.lossShown)
            printCoded("~@F*** Link back: the others can see you again.\n");
        else
            printLocal("Nodeweaver accepted node %d.", int(config().node));
        state.lossShown = false;
        break;
    default:
        break;
    }
    state.lastLink = link;
}

void sendEvent(ChatEvent event) {
    if (!state.active || event.origin == ORIGIN_RECEIVED) return;
    exchangeSend({event.code, event.target, event.fromNode});
}

bool pollEvent(ChatEvent& event) {
    if (!state.active) return false;
    ExchangeEvent taken;
    if (!exchangePoll(taken)) return false;
    event.code = taken.code;
    event.fromNode = taken.fromNode;
    event.target = taken.target;
    event.origin = ORIGIN_NONE;
    return true;
}

ExchangeInfo serviceInfo() {
    if (!state.active) return {};
    return exchangeInfo(config().node);
}

}  // namespace door::engine
