// The rooms this caller was expelled from lately.
#include "door/commands/room_bars.h"

#include <strings.h>

#include <cstdio>

#include "common/shared_records.h"
#include "door/store/expel_bars.h"
#include "door/store/store.h"

namespace door::commands {

namespace {

struct Bar {
    char room[sizeof RoomRecord::name] = {};
    uint32_t until = 0;
};
// A few at a time: a new one takes the place of the one that ends first.
constexpr int BARS = 8;
Bar bars[BARS];

}  // namespace

void barFromRoom(const char* room, uint32_t now) {
    Bar* slot = &bars[0];
    for (Bar& bar : bars) {
        if (strcasecmp(bar.room, room) == 0) {
            slot = &bar;
            break;
        }
        if (bar.until < slot->until) slot = &bar;
    }
    std::snprintf(slot->room, sizeof slot->room, "%s", room);
    slot->until = now + EXPEL_BAR_SECONDS;
}

bool barOtherFromRoom(const char* name, const char* room, uint32_t now) {
    return store::addExpelBar(name, room, now + EXPEL_BAR_SECONDS, now);
}

int minutesBarred(const char* room, uint32_t now) {
    uint32_t until = store::expelBarUntil(store::ownNode().name, room, now);
    for (const Bar& bar : bars) {
        if (bar.room[0] == 0 || strcasecmp(bar.room, room) != 0 || bar.until <= now) continue;
        if (bar.until > until) until = bar.until;
    }
    // Never longer than a bar lasts, whatever the file says.
    if (until > now + EXPEL_BAR_SECONDS) until = now + EXPEL_BAR_SECONDS;
    return until > now ? int((until - now + 59) / 60) : 0;
}

void resetRoomBars() {
    for (Bar& bar : bars) bar = Bar{};
}

}  // namespace door::commands
