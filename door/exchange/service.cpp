// The door's side of the exchange service: finding it, registering this node, and sending and
// fetching events.
#include "door/exchange/service.h"

#include <cstdio>

#include "door/base/config.h"
#include "platform/clock.h"
#include "platform/exchange.h"
#include "platform/exchange_protocol.h"

namespace door::exchange {

namespace {

// How what is sent fares now.
enum class Phase : uint8_t {
    Alone,       // no service in use: the door runs alone, as without one
    Holding,     // the link is not known to be up yet: held
    Delivering,  // sent at once
    Down,        // the caller was told the link is lost (or the node refused): goes nowhere
};

struct Held {
    ChatEvent events[HELD_EVENTS];
    int count = 0;
    bool callerText = false;  // among them something the caller typed
    bool overflowed = false;  // something did not fit
};

struct Link {
    ExchangeLink last = ExchangeLink::None;  // as last looked at
    uint32_t upConnection = 0;               // the client's connection the node was last accepted on; 0 never
    uint64_t settleUntil = 0;                // held until then after a registration that followed a loss
    ExchangeProblem told;                    // the reason last told
    char dir[256] = {};
};

ServiceState state;
Link link;
Held held;

bool sameProblem(const ExchangeProblem& a, const ExchangeProblem& b) {
    return a.failure == b.failure && a.error == b.error && a.peerUid == b.peerUid;
}

// What the caller typed, as opposed to the notices between doors.
bool typedText(uint8_t code) { return code < EV_ROSTER || code >= EV_LINE_BASE || highCharOfCode(code) != 0; }

Phase phase() {
    if (!state.inUse) return Phase::Alone;
    const ExchangeLink now = exchangeLink();
    if (now == ExchangeLink::Up && exchangeFd() >= 0) {
        // A registration not looked at yet (a reconnect inside a call) waits for its look.
        if (link.settleUntil != 0 || exchangeConnections() != link.upConnection) return Phase::Holding;
        return Phase::Delivering;
    }
    if (now == ExchangeLink::Pending) return Phase::Holding;
    // Lost a moment ago, not yet told: the next look tells it, or finds the link back.
    if (now == ExchangeLink::Down && !state.lossShown && link.upConnection != 0) return Phase::Holding;
    return Phase::Down;
}

void send(const ChatEvent& event) { exchangeSend({event.code, event.target, event.fromNode, event.check}); }

// Sends what was held; true when some of it did not fit (the caller hears it).
bool flushHeld() {
    for (int i = 0; i < held.count; ++i) send(held.events[i]);
    const bool overflowed = held.overflowed;
    held = Held{};
    return overflowed;
}

// Forgets what was held; true when the caller's text was among it (or did not fit).
bool dropHeld() {
    const bool lost = held.callerText || held.overflowed;
    held = Held{};
    return lost;
}

// The link is down: told once to the caller, the reason to the sysop whenever it changes.
LinkNews linkDown(ExchangeLink now) {
    LinkNews news;
    news.problem = exchangeProblem();
    news.refusal = exchangeRefusal();
    link.settleUntil = 0;
    if (now == ExchangeLink::Refused && link.last != ExchangeLink::Refused) {
        news.change = LinkChange::Refused;
    } else if (!state.lossShown) {
        news.change = LinkChange::Lost;
    } else if (now != ExchangeLink::Refused && !sameProblem(news.problem, link.told) &&
               news.problem.failure != ExchangeFailure::None) {
        news.change = LinkChange::Failing;
    }
    if (news.change != LinkChange::None) link.told = news.problem;
    news.tellCaller = !state.lossShown;
    if (!state.lossShown) news.heldDropped = dropHeld();
    state.lossShown = true;
    link.last = now;
    return news;
}

LinkNews linkUp() {
    LinkNews news;
    if (exchangeConnections() != link.upConnection || link.last != ExchangeLink::Up) {
        // A registration accepted on a connection of its own: its hello says what answers.
        ExchangeHello hello{};
        if (!exchangeHelloSeen(hello)) return news;
        state.versionMajor = hello.major;
        state.versionMinor = hello.minor;
        const bool first = link.upConnection == 0;
        if (hello.major < SERVICE_MIN_MAJOR) {
            // Let go for the whole run, as at start; what was held goes nowhere.
            news.change = LinkChange::TooOld;
            news.heldDropped = dropHeld();
            exchangeDisconnect();
            state.inUse = false;
            state.active = false;
            link.last = ExchangeLink::None;
            return news;
        }
        state.active = true;
        link.upConnection = exchangeConnections();
        const ExchangeLink before = link.last;
        link.last = ExchangeLink::Up;
        // The start's own registration: the others are there already.
        if (first && before == ExchangeLink::Pending && !state.lossShown) {
            news.heldDropped = flushHeld();
            return news;
        }
        link.settleUntil = monotonicMs() + SETTLE_MS;
        if (before == ExchangeLink::Refused)
            news.change = LinkChange::Accepted;
        else if (first)
            news.change = LinkChange::Found;
        return news;
    }
    // Asked on every wake: the clock only while holding.
    if (link.settleUntil != 0 && monotonicMs() >= link.settleUntil) {
        link.settleUntil = 0;
        news.heldDropped = flushHeld();
        if (state.lossShown) news.change = LinkChange::Back;
        state.lossShown = false;
    }
    return news;
}

}  // namespace

const ServiceState& service() { return state; }

void resetService() {
    state = ServiceState{};
    link = Link{};
    held = Held{};
}

ServiceFound detectService() {
    state = ServiceState{};
    link = Link{};
    held = Held{};
    if (!exchangeSocketDir(link.dir, sizeof link.dir)) link.dir[0] = '\0';
    // The door waits for the service only in its one wait loop, and clears the nodes it says are
    // gone.
    exchangeWaitsInLoop(true);
    exchangeReportsGone(true);
    ServiceFound found;
    ExchangeHello hello{};
    const bool answered = exchangeConnect(config().exchangeInterrupt, hello);
    if (!answered || hello.signature != EXCHANGE_SIGNATURE) {
        // Nobody to talk to yet: looked for again from the wait loop.
        exchangeKeepLooking(config().exchangeInterrupt);
        exchangeRegister(config().node);
        state.inUse = true;
        link.last = ExchangeLink::Down;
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
    state.inUse = true;
    link.last = ExchangeLink::Pending;
    return found;
}

LinkNews linkChange() {
    if (!state.inUse) return {};
    const ExchangeLink now = exchangeLink();
    if (now == ExchangeLink::Up && exchangeFd() >= 0) return linkUp();
    if (now == ExchangeLink::Pending) return {};
    LinkNews news = linkDown(now);
    if (held.overflowed) news.heldDropped = dropHeld() || news.heldDropped;
    return news;
}

bool delivering() { return phase() != Phase::Down && !held.overflowed; }

int msToNextLook() {
    if (!state.inUse) return -1;
    if (exchangeLink() == ExchangeLink::Up && exchangeFd() >= 0) {
        // A registration not looked at yet, then the end of holding.
        if (exchangeConnections() != link.upConnection) return 0;
        if (link.settleUntil == 0) return -1;
        const uint64_t now = monotonicMs();
        return now >= link.settleUntil ? 0 : int(link.settleUntil - now);
    }
    // Looking for the service, or asking again for a refused node.
    return LOOK_AGAIN_MS;
}

const char* socketDir() { return link.dir; }

bool sendEvent(ChatEvent event) {
    if (event.origin == ORIGIN_RECEIVED) return true;
    switch (phase()) {
    case Phase::Alone:
        return true;
    case Phase::Delivering:
        send(event);
        return true;
    case Phase::Holding:
        if (held.count == HELD_EVENTS) {
            held.overflowed = true;
            return false;
        }
        held.events[held.count++] = event;
        held.callerText = held.callerText || typedText(event.code);
        return true;
    case Phase::Down:
        break;
    }
    return false;
}

Polled pollEvent(ChatEvent& event) {
    if (!state.inUse) return Polled::Nothing;
    ExchangeEvent taken;
    if (!exchangePoll(taken)) return Polled::Nothing;
    event.code = taken.code;
    event.fromNode = taken.fromNode;
    event.target = taken.target;
    event.origin = ORIGIN_NONE;
    event.check = taken.check;
    return taken.gone ? Polled::NodeGone : Polled::Event;
}

uint8_t unreachedNode() { return state.inUse ? exchangeUndelivered() : 0; }

uint32_t eventsLostHere() { return state.inUse ? exchangeLostHere() : 0; }

bool sendsDropped() { return state.inUse && exchangeSendsDropped() != 0; }

ExchangeInfo serviceInfo() {
    if (!state.active || !state.inUse) return {};
    return exchangeInfo(config().node);
}

void leaveService() {
    if (!state.inUse) return;
    // What is still held goes out first when it can.
    if (phase() == Phase::Holding && exchangeLink() == ExchangeLink::Up) (void)flushHeld();
    exchangeDisconnect();
    state.inUse = false;
}

}  // namespace door::exchange
