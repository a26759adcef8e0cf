// The door's side of the exchange service: finding it, registering this
// node, and sending and fetching events.
#include "door/engine/service.h"

#include "door/session/state.h"
#include "door/terminal/output.h"
#include "platform/exchange.h"

ServiceState service;

namespace {

constexpr uint8_t SERVICE_MIN_MAJOR = 7;

uint16_t functionWord(uint8_t function, uint8_t data = 0) { return uint16_t(function << 8 | data); }

}  // namespace

void detectService() {
    session.serviceActive = 0;
    ExchangeHello hello{};
    if (!exchangeConnect(session.exchangeInterrupt, hello)) return;
    if (hello.signature != EXCHANGE_SIGNATURE) {
        exchangeDisconnect();
        return;
    }
    service.versionMajor = hello.major;
    service.versionMinor = hello.minor;

    uint16_t ax = 0, dx = 0;
    exchangeCall(functionWord(EXCHANGE_REGISTER), session.node, ax, dx);

    printLocal("Found Nodeweaver! Version %d.%d Installed.", int(hello.major), int(hello.minor));
    if (hello.major < SERVICE_MIN_MAJOR) {
        printLocal("!!! version 7.0 or later required, ignoring installed Nodeweaver!");
        // Ignored for the whole run: drop the connection so that nothing it
        // pushes keeps waking the idle wait.
        exchangeDisconnect();
        return;
    }
    session.serviceActive = 1;
    service.lastLink = ExchangeLink::Up;
    service.lossShown = false;
}

void sendEvent(ChatEvent event) {
    if (!session.serviceActive || event.origin == ORIGIN_RECEIVED) return;
    uint16_t ax = 0, dx = 0;
    exchangeCall(functionWord(EXCHANGE_SEND, event.code), uint16_t(event.target << 8 | event.fromNode), ax,
                 dx);
}

bool pollEvent(ChatEvent& event) {
    if (!session.serviceActive) return false;
    uint16_t ax = 0, dx = 0;
    exchangeCall(functionWord(EXCHANGE_POLL), session.node, ax, dx);
    if (ax == EXCHANGE_NOTHING) return false;
    event.code = uint8_t(ax);
    event.fromNode = uint8_t(dx);
    event.target = uint8_t(dx >> 8);
    event.origin = ORIGIN_NONE;
    return true;
}

void noticeServiceLink() {
    if (!session.serviceActive) return;
    const ExchangeLink link = exchangeLink();
    // Until the first answer nothing has changed: the start-up already told the sysop.
    if (link == service.lastLink || link == ExchangeLink::Pending || link == ExchangeLink::None) return;
    switch (link) {
    case ExchangeLink::Down:
        if (!service.lossShown)
            printCoded("~@F*** Link lost: nobody else can see you until the link is back.\n");
        service.lossShown = true;
        break;
    case ExchangeLink::Refused:
        printLocal("!!! Nodeweaver refused node %d: another connection holds it", int(session.node));
        break;
    case ExchangeLink::Up:
        if (service.lossShown)
            printCoded("~@F*** Link back: the others can see you again.\n");
        else
            printLocal("Nodeweaver accepted node %d.", int(session.node));
        service.lossShown = false;
        break;
    default:
        break;
    }
    service.lastLink = link;
}

void serviceInfo(uint16_t& word1, uint16_t& word2) {
    word1 = 0;
    word2 = 0;
    if (!session.serviceActive) return;
    exchangeCall(functionWord(EXCHANGE_INFO), session.node, word1, word2);
}
