// /EDIT: the caller changes the chat name, the sex and the answers.

#include "door/profile/editor.h"

#include <cstdio>
#include <cstring>

#include "common/event.h"
#include "common/names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/commands/parser.h"
#include "door/console/sysop.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"

namespace door::profile {

using namespace terminal;
using namespace store;
using namespace console;
using namespace engine;
using namespace commands;
namespace {

void showSettings() {
    printCoded("~@F--- Current Settings\n");
    printCoded("@EName : @D%s\n", ShownName(currentAlias().alias).text());
    printCoded("@ESex  : @D%c\n", currentAlias().sex);
    // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
    if (toggles().questionnaire()) printCoded("@EAnswer Questionaire.\n");
    printCoded("@F---\n");
    printCoded("@BChange Which (N,S,A or Quit) : ");
}

void changeName() {
    char name[COMMAND_ARGS_SIZE] = {};
    do {
        getArgument(name, 35, true, "~@EWhat name would you like to use: @F");
        // What did not fit the name is dropped, so that the next N asks.
        commands::setArgumentCursor(
            uint16_t(strnlen(commands::arguments().commandArgs, sizeof commands::arguments().commandArgs)));
        // The session is ending (the line editor gives nothing more): keep the old name.
        if (name[0] == '\0' && (toggles().leaving())) return;
        if (!plainName(name)) {
            tellNameRefused();
            name[0] = '\0';
        }
    } while (name[0] == '\0');
    upperCaseText(name);
    std::memset(currentAlias().alias, 0, sizeof currentAlias().alias);
    std::memcpy(currentAlias().alias, name, strnlen(name, sizeof currentAlias().alias - 1));
}

}  // namespace

void editCommand() {
    while (!(toggles().leaving())) {
        showSettings();
        char choice = askKey("QANS");
        if (choice == 'Q') {
            printCoded("~@EQuitting...\n\n");
            break;
        }
        if (choice == 'N') {
            changeName();
        } else if (choice == 'S') {
            printCoded("~@EAre you Male or Female (M/F)? @F");
            currentAlias().sex = askKey("MF");
        } else if (choice == 'A') {
            if (toggles().questionnaire()) runInterview(currentAlias().recordNumber);
        }
    }

    store::setOwnName(currentAlias().alias);
    console::setStatusNames(currentAlias().realName, currentAlias().alias);
    if (config().node >= 1 && config().node <= MAX_NODE) store::knowSelf();
    const bool recorded = store::writeNodeRecord() >= 0;
    engine::announceRosterChange();
    const bool saved = saveAlias();
    if (!recorded || !saved) tellUndone(Undone::Name);
}

}  // namespace door::profile
