// The sysop's action words: GBNT!ACT.DAT loaded once, /ACTION and the
// expansion of a sentence for the acting caller.

#include "door/actions/actions.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/file_names.h"
#include "common/names.h"
#include "common/table_records.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/commands/parser.h"
#include "door/console/logs.h"
#include "door/profile/alias.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/dosfile.h"

namespace door::actions {

using namespace terminal;
using namespace store;
using namespace commands;
using console::reportError;
using namespace profile;
namespace {
ActionState state;
}  // namespace

ActionState& actionState() { return state; }

namespace {

// Slots up to the first one with an empty word.
int tableEnd() {
    if (actionState().actionTable == nullptr) return 0;
    // The first empty word ends the list, so a filled slot after a gap is neither listed nor
    // found.
    int end = 0;
    while (end < actionState().slotCount && actionState().actionTable[end].word[0] != '\0') ++end;
    return end;
}

// The expanded text: at most ACTION_TEXT_MAX bytes, marker included.
struct Expansion {
    // The bound matches the 81-byte text field of a line record. Bytes past 80 are dropped
    // silently, and as the marker takes the first, 79 are left for the sentence.
    char text[ACTION_TEXT_MAX + 1] = {};
    std::size_t length = 0;
    void add(char c) {
        if (length < ACTION_TEXT_MAX) text[length++] = c;
        text[length] = '\0';
    }
    void add(const char* s) {
        while (*s != '\0') add(*s++);
    }
};

}  // namespace

void loadActionTable() {
    // Freed before the file is opened, so a failed load leaves no table at all rather than the old
    // one.
    freeActionTable();
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", config().exePath, ACTION_TABLE_FILE);
    int file = dosOpen(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (file < 0) {
        reportError("Unable to access Action Command File");
        return;
    }
    long length = dosLength(file);
    if (length < 0) length = 0;
    // The slot count comes from the file's length, not from ACTION_SLOTS. A partial record at the
    // end is ignored: 5500 bytes give 59 slots, with 72 bytes left over.
    std::size_t slots = std::size_t(length) / ACTION_RECORD_SIZE;
    ActionRecord* table = new (std::nothrow) ActionRecord[slots ? slots : 1];
    if (table == nullptr) {
        reportError("Unable to allocate Action List");
    } else {
        std::memset(static_cast<void*>(table), 0, (slots ? slots : 1) * sizeof(ActionRecord));
        long got = slots ? readWithRetry(file, table, slots * ACTION_RECORD_SIZE) : 0;
        if (got < 0) got = 0;
        // Counted from the bytes that were really read, so a short read keeps just its whole
        // records.
        int count = int(std::size_t(got) / ACTION_RECORD_SIZE);
        // Whatever the file holds, every word and sentence ends inside its field.
        for (int i = 0; i < count; ++i) {
            table[i].word[ACTION_WORD_SIZE - 1] = '\0';
            table[i].text[ACTION_TEXT_SIZE - 1] = '\0';
        }
        // From here the state owns the array, until freeActionTable deletes it.
        actionState().actionTable = table;
        actionState().slotCount = count;
    }
    if (toggles().debug()) printLocal("Loaded %ld bytes into action table...", length);
    dosClose(file);
}

void listActions() {
    int end = tableEnd();
    if (end == 0) {
        printCoded("@C~Sorry, no action commands have been loaded.\n");
        return;
    }
    setColour(9);
    printCoded("~@EAction List\n");
    setColour(0x0F);
    char colour = '9';
    for (int i = 0; i < end; ++i) {
        printCoded(" @%c/%-12s", colour, actionState().actionTable[i].word);
        colour = colour == 'F' ? '9' : char(colour + 1);
        if ((i + 1) % 4 == 0) printCoded("\n");
    }
    printCoded("~");
}

bool performAction(const char* word) {
    int end = tableEnd();
    int slot = -1;
    for (int i = 0; i < end; ++i) {
        // The typed word may be a shortened form: "KI" finds "KICK". The first match in table
        // order wins, so the order of the file decides between words that begin alike. Case
        // matters, so the word has to come in upper case like the table's.
        if (startsWith(actionState().actionTable[i].word, word)) {
            slot = i;
            break;
        }
    }
    // False means no such action and nothing printed. Once a slot is found the result is true,
    // even when no line gets posted.
    if (slot < 0) return false;

    const bool female = currentAlias().sex == 'F';
    Expansion out;
    // The marker must be the first byte of the posted text; the caller's own echo at the end skips
    // it.
    out.add(TEXT_SYSTEM);
    const char* p = actionState().actionTable[slot].text;
    while (*p != '\0') {
        if (*p == '%') {
            ++p;
            if (*p == '\0') break;  // a "%" that ends the sentence
            char which = *p++;
            if (which == '1') {
                out.add(ShownName(store::ownNode().name).text());
            } else if (which == '2') {
                uint16_t cursor = commands::arguments().argCursor;
                while (cursor < COMMAND_ARGS_SIZE && commands::arguments().commandArgs[cursor] == ' ')
                    ++cursor;
                // The cursor is kept at the first letter of the destination and not moved past it,
                // so a second "%2" in the sentence gives the same text again.
                commands::setArgumentCursor(cursor);
                if (cursor >= COMMAND_ARGS_SIZE || commands::arguments().commandArgs[cursor] == '\0') {
                    // Leaves before the post, so the room never sees a half-built sentence.
                    printCoded("~@EYou must specify a destination on that command. (example: /KICK John)\n");
                    return true;
                }
                for (uint16_t i = cursor;
                     i < COMMAND_ARGS_SIZE && commands::arguments().commandArgs[i] != '\0'; ++i)
                    out.add(char(upperLetter(uint8_t(commands::arguments().commandArgs[i]))));
            }
            // A "%" with any other character after it vanishes along with that character.
            continue;
        }
        // A choice by the caller's sex, first text for a man, second for a woman: "@his@her@ hat"
        // becomes "his hat", or "her hat" when sex is 'F'. A run of marks counts as one, so
        // neither text can be left empty. A "%" inside a choice is copied as it stands.
        if (*p == '@') {
            auto skipRun = [&p] {
                while (*p == '@') ++p;
            };
            auto skipText = [&p] {
                while (*p != '\0' && *p != '@') ++p;
            };
            if (female) {
                skipRun();
                skipText();
            }
            skipRun();
            while (*p != '\0' && *p != '@') out.add(*p++);
            if (!female) {
                skipRun();
                skipText();
            }
            // The closing mark, a run of "@" counting as one.
            skipRun();
            continue;
        }
        out.add(*p++);
    }

    // The echo below comes only after a successful post, so the caller does not see a sentence the
    // room never got.
    if (!postLine(store::currentRoom().number, out.text)) {
        terminal::tellUndone(terminal::Undone::Line);
        return true;
    }
    printCoded("~@C%s\n", out.text + 1);
    return true;
}

void resetActions() { freeActionTable(); }

void freeActionTable() {
    // Deleting a null pointer does nothing, so this may run before any load and more than once.
    // Clearing both fields keeps tableEnd from walking freed memory.
    delete[] actionState().actionTable;
    actionState().actionTable = nullptr;
    actionState().slotCount = 0;
}

}  // namespace door::actions
