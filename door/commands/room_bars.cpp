// The rooms this caller was expelled from lately.
#include "door/commands/room_bars.h"

#include <strings.h>

#include <cstdio>

#include "common/shared_records.h"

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

int minutesBarred(const char* room, uint32_t now) {
    for (const Bar& bar : bars) {
        if (bar.room[0] == 0 || strcasecmp(bar.room, room) != 0 || bar.until <= now) continue;
        return int((bar.until - now + 59) / 60);
    }
    return 0;
}

void resetRoomBars() {
    for (Bar& bar : bars) bar = Bar{};
}

}  // namespace door::commands
