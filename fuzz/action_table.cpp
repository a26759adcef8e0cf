// GBNT!ACT.DAT as the door loads it, then listed and every word acted out, with and
// without a destination.
#include <cstdio>
#include <cstring>

#include "common/table_records.h"
#include "door/actions/actions.h"
#include "door/commands/parser.h"
#include "door/profile/alias.h"
#include "fuzz/support.h"

// Loads the input as the action table, and decodes the same bytes again to learn which words to
// perform.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::resetDoor();
    fuzz::writeInput("GBNT!ACT.DAT", data, size);
    if (!fuzz::openShared()) return 0;
    fuzz::guarded([&] {
        loadActionTable();
        listActions();
        ActionTable table{};
        decodeActionTable(data, size, table);
        for (int i = 0; i < ACTION_SLOTS; ++i) {
            char word[ACTION_WORD_SIZE];
            // The precision bounds the read, so a word filling its field needs no NUL.
            snprintf(word, sizeof word, "%.*s", int(ACTION_WORD_MAX), table.slots[i].word);
            if (word[0] == '\0') continue;
            // The slot's low two bits pick the case: 0 is M with arguments, 3 is F without.
            currentAlias().sex = (i & 1) ? 'F' : 'M';
            setArguments((i & 2) ? "" : "  bob ray");
            performAction(word);
        }
    });
    // Still reached when a door or session exit cuts the loop short, since guarded catches both.
    fuzz::closeDoor();
    return 0;
}
