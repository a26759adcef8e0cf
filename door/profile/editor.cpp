// /EDIT: the caller changes the chat name, the sex and the answers.

#include "door/profile/editor.h"

#include <cstdio>
#include <cstring>

#include "common/words.h"
#include "door/commands/parser.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/session.h"
#include "door/session/state.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"

namespace {

void showSettings() {
    printCoded("~@F--- Current Settings\n");
    printCoded("@EName : @D%s\n", currentAlias.alias);
    printCoded("@ESex  : @D%c\n", currentAlias.sex);
    if (session.questionnaireEnabled) printCoded("@EAnswer Questionaire.\n");
    printCoded("@F---\n");
    printCoded("@BChange Which (N,S,A or Quit) : ");
}

void changeName() {
    char name[COMMAND_ARGS_SIZE] = {};
    do {
        getArgument(name, 35, true, "~@EWhat name would you like to use: @F");
        // What did not fit the name is dropped, so that the next N asks.
        commands.argCursor = uint16_t(strnlen(commands.commandArgs, sizeof commands.commandArgs));
        // The session is ending (the line editor gives nothing more): keep the old name.
        if (name[0] == '\0' && (session.modeFlags & MODE_LEAVE)) return;
    } while (name[0] == '\0');
    upperCaseText(name);
    std::memset(currentAlias.alias, 0, sizeof currentAlias.alias);
    std::memcpy(currentAlias.alias, name, strnlen(name, sizeof currentAlias.alias - 1));
}

}  // namespace

void editCommand() {
    while (!(session.modeFlags & MODE_LEAVE)) {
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
            currentAlias.sex = askKey("MF");
        } else if (choice == 'A') {
            if (session.questionnaireEnabled) runInterview(currentAlias.recordNumber);
        }
    }

    std::snprintf(store.ownNode.name, sizeof store.ownNode.name, "%s", currentAlias.alias);
    store.ownNode.initials = initialsOf(store.ownNode.name);
    if (session.node >= 1 && session.node <= MAX_NODE) {
        std::snprintf(nodes.namesByNode[session.node], sizeof nodes.namesByNode[0], "%s", store.ownNode.name);
        nodes.initialsByNode[session.node] = store.ownNode.initials;
    }
    writeNodeRecord();
    announceRosterChange();
    saveAlias();
}
