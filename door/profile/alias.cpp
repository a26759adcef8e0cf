// The alias file GBNT!ALS.GBD and the first-time interview.

#include "door/profile/alias.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/console/sysop.h"
#include "door/profile/questionnaire.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"
#include "platform/host.h"

namespace door::profile {

using namespace terminal;
using namespace store;
using namespace console;
namespace {
AliasRecord current{};
}  // namespace

AliasRecord& currentAlias() { return current; }

namespace {

constexpr long ALIAS_RECORD_SIZE = sizeof(AliasRecord);
constexpr int NAME_MAX = 35;

// True once currentAlias is a record of the file (found or appended), so
// that saveAlias never writes a half-made record over record 0 when the
// interview was cut short by a lost carrier.
bool aliasKnown = false;

// Copies at most 35 characters of a name into a 36-byte field, zero-padded.
void copyName(char (&field)[36], const char* name) {
    std::memset(field, 0, sizeof field);
    std::size_t n = strnlen(name, NAME_MAX);
    std::memcpy(field, name, n);
}

// Reads the next whole record; false at the end of the file or on a short read.
bool readAliasRecord(int file, AliasRecord& record) {
    long got = dosRead(file, &record, sizeof record);
    if (got != ALIAS_RECORD_SIZE) return false;
    record.realName[NAME_MAX] = '\0';
    record.alias[NAME_MAX] = '\0';
    return true;
}

void askForAlias() {
    for (;;) {
        printCoded("\n@CPlease enter the name you would like to use.\n@B-> @F");
        char typed[31] = {};
        editLine(typed, 30, false);
        upperCaseText(typed);
        if (typed[0] == '\0') {
            // A chat name cannot be empty. When the sysop ends the session
            // meanwhile the line editor gives nothing more: use the BBS name.
            if (toggles().leaving()) {
                copyName(currentAlias().alias, store::ownNode().name);
                return;
            }
            continue;
        }
        if (!plainName(typed)) {
            tellNameRefused();
            continue;
        }
        copyName(currentAlias().alias, typed);
        printCoded("@AIs %s correct (Y/n)? ", ShownName(currentAlias().alias).text());
        if (askKey("YN") == 'Y') return;
    }
}

void interviewNewCaller() {
    if (toggles().debug()) printLocal("\xC0\xC4 new user");
    printCoded("\n@FHello, this is your first time to use Gabblenet!.\n");
    printCoded("I will need to ask you a few questions.\n\n");
    copyName(currentAlias().realName, store::ownNode().name);
    currentAlias().promptMode = toggles().promptMode();

    printCoded("@BWhich name would you like to use?\n");
    printCoded("\n@CUse your (R)eal name, %s, or an (A)lias (R/A) [A] : ",
               ShownName(store::ownNode().name).text());
    if (askKey("AR") == 'R')
        copyName(currentAlias().alias, store::ownNode().name);
    else
        askForAlias();

    printCoded("\n@CAre you Male or Female (M/F)?\n@B-> @F");
    currentAlias().sex = askKey("MF");

    bool written = false;
    appendAliasRecord(currentAlias(), &written);
    // A record that did not reach the file has no number of its own yet: saving it later could
    // overwrite another caller's.
    aliasKnown = written;
    if (!written) tellUndone(Undone::Name);

    if (toggles().questionnaire()) runInterview(currentAlias().recordNumber);
    printCoded("~@CYou can change your answers later by using the @E/EDIT @Ccommand.\n");
}

}  // namespace

// Two nodes that add a caller at the same moment would otherwise both read the
// same length and write the same record number.
uint16_t appendAliasRecord(AliasRecord& record, bool* written) {
    int file = store::files().aliasFile;
    bool locked = false;
    for (;;) {
        int refused = dosLock(file, ALIAS_APPEND_LOCK_OFFSET, 1);
        if (refused == 0) {
            locked = true;
            break;
        }
        if (refused != DOS_ERR_ACCESS_DENIED && refused != DOS_ERR_SHARING && refused != DOS_ERR_LOCK)
            break;  // no locking here: append as best we can
        platformRetryPause(5);
    }
    long length = dosLength(file);
    if (length < 0) length = 0;
    uint32_t number = uint32_t(length) / uint32_t(ALIAS_RECORD_SIZE);
    record.recordNumber = uint16_t(number);
    // A torn record left at the end by an interrupted write is overwritten,
    // so every record stays at its own number's offset.
    const bool done =
        store::writeShared(WritePath::AliasFile, long(number) * ALIAS_RECORD_SIZE, &record, sizeof record);
    if (written != nullptr) *written = done;
    if (locked) dosUnlock(file, ALIAS_APPEND_LOCK_OFFSET, 1);
    return record.recordNumber;
}

bool findAliasByRealName(const char* name, AliasRecord& record) {
    char wanted[36];
    copyName(wanted, name);
    int file = store::files().aliasFile;
    if (file < 0) return false;
    if (dosSeek(file, 0, SEEK_SET) < 0) return false;
    while (readAliasRecord(file, record)) {
        if (std::strcmp(record.realName, wanted) == 0) return true;
    }
    return false;
}

bool findAliasByName(const char* alias, AliasRecord& record) {
    int file = store::files().aliasFile;
    if (file < 0) return false;
    if (dosSeek(file, 0, SEEK_SET) < 0) return false;
    while (readAliasRecord(file, record)) {
        if (std::strcmp(record.alias, alias) == 0) return true;
    }
    return false;
}

void resetProfile() {
    currentAlias() = AliasRecord{};
    aliasKnown = false;
    freeQuestionnaire();
}

void identifyCaller() {
    std::memset(&currentAlias(), 0, sizeof currentAlias());
    aliasKnown = false;
    if (toggles().debug()) printLocal("Searching GBNT!ALS.GBD...");

    AliasRecord found{};
    if (findAliasByRealName(store::ownNode().name, found)) {
        currentAlias() = found;
        aliasKnown = true;
        if (toggles().debug())
            printLocal("\xC0\xC4 found %s/%s/%c/%d", currentAlias().realName, currentAlias().alias,
                       currentAlias().sex, currentAlias().promptMode);
        printCoded("Welcome back %s...\n", ShownName(currentAlias().alias).text());
        toggles().setPromptMode(currentAlias().promptMode);
        if (toggles().questionnaire()) loadAnswers(currentAlias().recordNumber);
    } else {
        interviewNewCaller();
    }

    store::setOwnName(currentAlias().alias);
    console::setStatusNames(currentAlias().realName, currentAlias().alias);
}

bool saveAlias() {
    if (!aliasKnown || store::files().aliasFile < 0) return false;
    currentAlias().promptMode = toggles().promptMode();
    const bool written =
        store::writeShared(WritePath::AliasFile, long(currentAlias().recordNumber) * ALIAS_RECORD_SIZE,
                           &currentAlias(), sizeof currentAlias());
    if (toggles().debug()) printLocal("Updating GBNT!ALS.GBD...");
    return written;
}

}  // namespace door::profile
