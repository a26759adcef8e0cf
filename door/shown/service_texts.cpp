// What the caller and the sysop are told of the exchange service.
#include "door/shown/service_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door/base/config.h"
#include "door/shown/notices.h"
#include "door/store/roster.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/exchange_protocol.h"
#include "platform/host.h"

namespace door::shown {

using terminal::printCoded;
using terminal::printLocal;

namespace {

// Why the service could not be reached, for the sysop.
void describe(const ExchangeProblem& problem, char* out, size_t size) {
    // Shown in hexadecimal by int-%x below, so a configured 122 appears as int-7a.
    const unsigned socket = unsigned(config().exchangeInterrupt);
    switch (problem.failure) {
    case ExchangeFailure::None:
        snprintf(out, size, "the connection was lost");
        break;
    case ExchangeFailure::BadPath:
        snprintf(out, size, "the path of its socket int-%x is too long", socket);
        break;
    // The errno tells the cases apart: ENOENT means the socket's path does not exist, ECONNREFUSED
    // that it exists but nobody listens, EACCES or EPERM that this uid lacks the rights. Whatever
    // else comes is put into words by strerror.
    case ExchangeFailure::NoSocket:
        if (problem.error == ENOENT)
            snprintf(out, size,
                     "no socket int-%x there (nodeweaver not running, or serving another socket_dir)",
                     socket);
        else if (problem.error == ECONNREFUSED)
            snprintf(out, size, "nothing answers on int-%x (nodeweaver not running)", socket);
        else if (problem.error == EACCES || problem.error == EPERM)
            snprintf(out, size, "int-%x: %s (uid %u may not enter: see socket_group)", socket,
                     strerror(problem.error), problem.ownUid);
        else
            snprintf(out, size, "int-%x: %s", socket, strerror(problem.error));
        break;
    case ExchangeFailure::Busy:
        snprintf(out, size, "its queue of new connections is full");
        break;
    case ExchangeFailure::Untrusted:
        snprintf(out, size,
                 "the service there runs as uid %u, not as uid %u nor as the directory's owner "
                 "with the socket group",
                 problem.peerUid, problem.ownUid);
        break;
    case ExchangeFailure::Closed:
        snprintf(out, size, "the service refused the connection of uid %u (see its log and socket_group)",
                 problem.ownUid);
        break;
    case ExchangeFailure::NoHello:
        snprintf(out, size, "no answer in time");
        break;
    case ExchangeFailure::BadSignature:
        snprintf(out, size, "what answers on int-%x is not nodeweaver", socket);
        break;
    }
}

// One line for the sysop: on the local screen, and on standard error for the BBS's log.
void tellSysop(const char* line) {
    printLocal("%s", line);
    char err[640];
    // The "--- " marker belongs to the local screen. Standard error gets its own prefix instead,
    // so "--- Link back" on node 3 becomes "gbnet: node 3: Link back".
    const char* text = strncmp(line, "--- ", 4) == 0 ? line + 4 : line;
    const int n = snprintf(err, sizeof err, "gbnet: node %d: %s\n", int(config().node), text);
    // snprintf returns the length the full text would have had, not what fitted. A text of 700 in
    // this buffer of 640 therefore writes 639 bytes, without the terminating NUL, and a negative
    // result writes nothing.
    if (n > 0) writeAll(2, err, size_t(n) < sizeof err ? size_t(n) : sizeof err - 1);
}

// Serves a lost link and a failing one alike; the reason describe() finds in the problem is what
// sets the two apart for the sysop.
void tellDown(const exchange::LinkNews& news) {
    char why[256];
    describe(news.problem, why, sizeof why);
    char line[600];
    snprintf(line, sizeof line, "--- Nodeweaver not reached in %s: %s; looking again every second.",
             exchange::socketDir(), why);
    tellSysop(line);
}

// Does not go through tellSysop, because the wording differs: the local screen gets the refusal
// and the directory as two lines, standard error gets everything in one. A refusal other than
// REGISTER_BAD_NODE is told as the node being held by another connection.
void tellRefused(const exchange::LinkNews& news) {
    const int node = int(config().node);
    if (news.refusal == REGISTER_BAD_NODE)
        printLocal("!!! Nodeweaver refused node %d: not a node it serves", node);
    else
        printLocal("!!! Nodeweaver refused node %d: another connection holds it", node);
    char line[600];
    snprintf(line, sizeof line, "Nodeweaver in %s refused node %d: %s; asking again every second.",
             exchange::socketDir(), node,
             news.refusal == REGISTER_BAD_NODE ? "not a node it serves" : "another connection holds it");
    char err[640];
    const int n = snprintf(err, sizeof err, "gbnet: node %d: %s\n", node, line);
    if (n > 0) writeAll(2, err, size_t(n) < sizeof err ? size_t(n) : sizeof err - 1);
    printLocal("--- Socket directory: %s; asking again every second.", exchange::socketDir());
}

}  // namespace

// Silent when nothing was found. A version that is too old still gets its "Found" line first, so
// the sysop sees which version is being ignored.
void tellServiceFound(const exchange::ServiceFound& found) {
    if (!found.found) return;
    printLocal("Found Nodeweaver! Version %d.%d Installed.", int(found.major), int(found.minor));
    if (found.tooOld()) printLocal("!!! version 7.0 or later required, ignoring installed Nodeweaver!");
}

// With no loss it returns before the node table is read. Otherwise the count is printed first, and
// the scan's own notices follow it.
void tellLostEvents() {
    const uint32_t lost = exchange::eventsLostHere();
    if (lost == 0) return;
    printCoded("~@C*** %u events for this node were lost: the service could not hold them.\n",
               unsigned(lost));
    // Among them may be news of callers coming and going: the node table tells what is true now.
    scanNodeTable(false);
}

void tellUnreachedNodes() {
    if (exchange::sendsDropped())
        printCoded("~@C*** The service did not take all you typed: the rest was not sent to anyone.\n");
    // Relies on each call of unreachedNode handing out another node and finally 0, which ends the
    // loop. Calling it a second time inside the body would skip a node.
    for (uint8_t node = exchange::unreachedNode(); node != 0; node = exchange::unreachedNode())
        printCoded("~@C*** Node %u could not keep up: the rest of what you typed was not sent to it.\n",
                   unsigned(node));
}

namespace {

// Nodes the service said were gone while their door still held the node: a killed process lets go
// of its files one by one, after its connection, so they are looked at again a few times.
constexpr int GONE_LOOKS = 5;
// With GONE_LOOKS this gives a door about a second to let go: after the immediate look in
// tellNodeGone come up to five more, at about 200, 400, 600, 800 and 1000 ms.
constexpr uint64_t GONE_LOOK_MS = 200;
struct GoneLook {
    uint64_t at = 0;  // 0: none
    int looksLeft = 0;
};
// Indexed by node number, with at most one pending look per node.
GoneLook goneLooks[NODE_SLOTS];
// Entries with a look due (at != 0): the wait loop asks on every wake, and mostly there are none.
int goneLooksSet = 0;

// Keeps goneLooksSet equal to the number of entries with at != 0: setting an empty entry adds 1,
// clearing a set one subtracts 1, replacing set with set adds 0. A change between zero and nonzero
// must come through here, or through resetGoneLooks, or the early returns that trust the count go
// wrong.
void setGoneLook(uint8_t node, const GoneLook& look) {
    goneLooksSet += (look.at != 0) - (goneLooks[node].at != 0);
    goneLooks[node] = look;
}

// True when it is settled: told, or nothing to tell.
bool lookAtGone(uint8_t node) {
    // nodeGone reports through this reference whether the door still holds the node. Of the
    // changes it returns only Dropped is told here; the other kinds are passed over.
    bool stillThere = false;
    const store::RosterScan scan = store::nodeGone(node, stillThere);
    for (const store::RosterChange& change : scan.changes)
        if (change.kind == store::RosterChange::Kind::Dropped) tellDropped(change.name);
    return !stillThere;
}

}  // namespace

// Looks at once, and schedules further looks only when the door still holds the node. A repeated
// report for a waiting node starts its looks afresh with the full number, and a node number beyond
// the table is ignored.
void tellNodeGone(uint8_t node) {
    if (node >= NODE_SLOTS) return;
    if (lookAtGone(node)) {
        setGoneLook(node, GoneLook{});
        return;
    }
    setGoneLook(node, GoneLook{monotonicMs() + GONE_LOOK_MS, GONE_LOOKS});
}

void lookAgainAtGone() {
    if (goneLooksSet == 0) return;
    const uint64_t now = monotonicMs();
    for (int n = 1; n < NODE_SLOTS; ++n) {
        // A reference into the table, so the countdown and the new time below are stored directly.
        // That leaves the count right because `at` stays nonzero. Clearing must go through
        // setGoneLook instead, which has to see the old `at` to lower the count.
        GoneLook& look = goneLooks[n];
        if (look.at == 0 || now < look.at) continue;
        // Still running after the last look: only its connection was cut, it registers again.
        if (lookAtGone(uint8_t(n)) || --look.looksLeft <= 0)
            setGoneLook(uint8_t(n), GoneLook{});
        else
            look.at = now + GONE_LOOK_MS;
    }
}

// Gives the time to the earliest look: at 1000 ms, looks due at 1080 and 1150 give 80. An overdue
// look gives 0, and -1 means that none is set.
int msToGoneLook() {
    if (goneLooksSet == 0) return -1;
    const uint64_t now = monotonicMs();
    int wait = -1;
    for (const GoneLook& look : goneLooks) {
        if (look.at == 0) continue;
        // The comparison comes first because the times are unsigned: subtracting a later time from
        // an earlier one would wrap to a huge value. Looks are set only GONE_LOOK_MS ahead, so the
        // difference fits an int.
        const int ms = now >= look.at ? 0 : int(look.at - now);
        if (wait < 0 || ms < wait) wait = ms;
    }
    return wait;
}

// Table and count are cleared together; a count left above zero would keep the wait loop searching
// an empty table.
void resetGoneLooks() {
    for (GoneLook& look : goneLooks) look = GoneLook{};
    goneLooksSet = 0;
}

void tellLinkChange(const exchange::LinkNews& news) {
    // The two flags are handled apart from the kind of change, so these lines can accompany any of
    // the cases below, and they come before the sysop's lines.
    if (news.tellCaller) printCoded("~@F*** Link lost: nobody else can see you until the link is back.\n");
    if (news.heldDropped) terminal::tellLinkDown();
    const exchange::ServiceState& service = exchange::service();
    char line[600];
    switch (news.change) {
    case exchange::LinkChange::Lost:
    case exchange::LinkChange::Failing:
        tellDown(news);
        break;
    case exchange::LinkChange::Refused:
        tellRefused(news);
        break;
    case exchange::LinkChange::Back:
        printCoded("~@F*** Link back: the others can see you again.\n");
        snprintf(line, sizeof line, "--- Link to Nodeweaver in %s back.", exchange::socketDir());
        tellSysop(line);
        break;
    // Goes to the local screen only, whereas Back and Found also reach standard error through
    // tellSysop.
    case exchange::LinkChange::Accepted:
        printLocal("Nodeweaver accepted node %d.", int(config().node));
        break;
    case exchange::LinkChange::Found:
        printLocal("Found Nodeweaver! Version %d.%d Installed.", int(service.versionMajor),
                   int(service.versionMinor));
        snprintf(line, sizeof line, "--- Nodeweaver found in %s; node %d registered.", exchange::socketDir(),
                 int(config().node));
        tellSysop(line);
        break;
    // Prints the same two lines as tellServiceFound does for an old version at start-up; keep the
    // wording of both in step.
    case exchange::LinkChange::TooOld:
        printLocal("Found Nodeweaver! Version %d.%d Installed.", int(service.versionMajor),
                   int(service.versionMinor));
        printLocal("!!! version 7.0 or later required, ignoring installed Nodeweaver!");
        break;
    case exchange::LinkChange::None:
        break;
    }
}

}  // namespace door::shown
