// What the caller and the sysop are told of the exchange service.
#include "door/shown/service_texts.h"

#include "door/base/config.h"
#include "door/shown/notices.h"
#include "door/terminal/output.h"

namespace door::shown {

using terminal::printCoded;
using terminal::printLocal;

void tellServiceFound(const exchange::ServiceFound& found) {
    if (!found.found) return;
    printLocal("Found Nodeweaver! Version %d.%d Installed.", int(found.major), int(found.minor));
    if (found.tooOld()) printLocal("!!! version 7.0 or later required, ignoring installed Nodeweaver!");
}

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
    for (uint8_t node = exchange::unreachedNode(); node != 0; node = exchange::unreachedNode())
        printCoded("~@C*** Node %u could not keep up: the rest of what you typed was not sent to it.\n",
                   unsigned(node));
}

void tellLinkChange(exchange::LinkChange change) {
    switch (change) {
    case exchange::LinkChange::Lost:
        printCoded("~@F*** Link lost: nobody else can see you until the link is back.\n");
        break;
    case exchange::LinkChange::Refused:
        printLocal("!!! Nodeweaver refused node %d: another connection holds it", int(config().node));
        break;
    case exchange::LinkChange::Back:
        printCoded("~@F*** Link back: the others can see you again.\n");
        break;
    case exchange::LinkChange::Accepted:
        printLocal("Nodeweaver accepted node %d.", int(config().node));
        break;
    case exchange::LinkChange::None:
        break;
    }
}

}  // namespace door::shown
