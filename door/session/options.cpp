// The command line and the two directory variables, read once at start-up.
#include "door/session/options.h"

#include <cstdio>
#include <cstring>

#include "common/env.h"
#include "common/paths.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/store/store.h"
#include "door/terminal/output.h"
#include "platform/clock.h"

namespace door::session {

using namespace terminal;
uint32_t decimalValue(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + uint32_t(*text - '0');
        ++text;
    }
    return negative ? 0u - value : value;
}

namespace {

[[noreturn]] void refuseTooLong(char letter, size_t limit) {
    printLocal("Option <%c> is too long: at most %zu characters.", letter, limit);
    printUsage();
}

// Copies an option's text into a fixed field, refusing what does not fit.
void takeText(char letter, const char* value, char* field, size_t limit) {
    if (strlen(value) > limit) refuseTooLong(letter, limit);
    snprintf(field, limit + 1, "%s", value);
}

// A directory option: the text with a trailing separator.
void takeDirectory(char letter, const char* value, char* field) {
    constexpr size_t limit = PATH_FIELD - 2;
    takeText(letter, value, field, limit);
    addTrailingBackslash(field, PATH_FIELD);
}

void takeEnvironmentDirectory(const char* name, char* field) {
    const char* value = envWithFallback(name);
    if (value == nullptr) value = "";
    if (strlen(value) > size_t(PATH_FIELD - 2)) {
        printLocal("%s is too long: at most %d characters.", name, PATH_FIELD - 2);
        printUsage();
    }
    snprintf(field, PATH_FIELD, "%s", value);
}

bool keepsCase(char letter) { return letter == 'O' || letter == 'S' || letter == 'Y' || letter == '-'; }

}  // namespace

void parseCommandLine() {
    takeEnvironmentDirectory("G!NODE", startupConfig().nodePath);
    const char* exe = envWithFallback("G!EXE");
    if (exe != nullptr && *exe != '\0')
        takeEnvironmentDirectory("G!EXE", startupConfig().exePath);
    else
        snprintf(startupConfig().exePath, PATH_FIELD, "%s", startupConfig().nodePath);
    addTrailingBackslash(startupConfig().nodePath, PATH_FIELD);
    addTrailingBackslash(startupConfig().exePath, PATH_FIELD);

    if (startupConfig().argc < 2 || startupConfig().argv == nullptr) printUsage();

    for (int i = 1; i < startupConfig().argc; ++i) {
        char* argument = startupConfig().argv[i];
        if (argument == nullptr || *argument == '\0') continue;
        // Letters and values are upper case, as everything the door compares.
        // Directories and file names keep their case: on this system a path
        // is case-sensitive, and only the last part of one is found in any
        // case (the DOS-style open).
        const char letter = char(upperLetter(uint8_t(argument[0])));
        argument[0] = letter;
        if (!keepsCase(letter))
            for (char* c = argument + 1; *c; ++c) *c = char(upperLetter(uint8_t(*c)));
        const char* value = argument + 1;
        const uint32_t number = decimalValue(value);
        const uint16_t word = uint16_t(number);
        const uint8_t byte = uint8_t(number);

        switch (letter) {
        case '!':
            break;
        case '&': {
            char name[36];
            takeText(letter, value, name, 35);
            for (char* c = name; *c; ++c)
                if (*c == '_') *c = ' ';
            store::setOwnNameOnly(name);
            break;
        }
        case '-':
            takeText(letter, value, startupConfig().nodeFileName, NODE_FILE_FIELD - 1);
            break;
        case 'A':
            toggles().setGraphics(byte);
            break;
        case 'B':
            toggles().setMono(true);
            break;
        case 'C': {
            char room[40];
            takeText(letter, value, room, 39);
            store::setStartRoomName(room);
            break;
        }
        case 'D':
            toggles().setDebug(true);
            break;
        case 'E':
            toggles().setCommit(true);
            break;
        case 'F':
            startupConfig().pageCheckSeconds = byte;
            break;
        case 'G':
            startupConfig().activityLog = 1;
            break;
        case 'H':
            startupConfig().useHandles = 1;
            break;
        case 'I':
            if (byte < 0x66) {
                printLocal("Illegal Interrupt setting with the I<int> command. Please use an");
                printLocal("interrupt value from $66 to $FF.");
                endDoor(1);
            }
            startupConfig().exchangeInterrupt = byte;
            break;
        case 'K':
            toggles().setTranscript(true);
            break;
        case 'L':
            toggles().setLineMode(true);
            break;
        case 'M':
            toggles().setPromptMode(byte);
            break;
        case 'N':
            startupConfig().node = word;
            break;
        case 'O':
            startupConfig().useDorinfo = 1;
            takeDirectory(letter, value, startupConfig().dropFilePath);
            break;
        case 'P':
            startupConfig().port = int16_t(uint16_t(word - 1u));
            break;
        case 'Q':
            toggles().setQuestionnaire(true);
            break;
        case 'S':
            takeDirectory(letter, value, startupConfig().semaphorePath);
            break;
        case 'T':
            startupConfig().minutesRemaining = word;
            break;
        case 'U':
            startupConfig().autoLineUsers = byte;
            if (byte != 0)
                toggles().setAutoLine(true);
            else
                toggles().setAutoLine(false);
            break;
        case 'Y':
            startupConfig().useDoorSys = 1;
            takeDirectory(letter, value, startupConfig().dropFilePath);
            break;
        case 'Z':
            startupConfig().screenHeight = byte;
            break;
        default:
            printLocal("Unknown option <%c>!", letter);
            printUsage();
        }
    }

    // The node tables and the node table's records hold nodes 1-49. With
    // DOOR.SYS the node comes from that file and is checked there.
    if (!startupConfig().useDoorSys && (startupConfig().node == 0 || startupConfig().node > MAX_NODE)) {
        printLocal("Node number %u is out of range: use 1 to %d.", unsigned(startupConfig().node), MAX_NODE);
        printUsage();
    }
}

void printUsage() {
    static const char* const lines[] = {
        "Usage : GBNET! <options>",
        "  A<0,1,2,3>           selects graphics (1 ANSI, 2 AVATAR, 3 BOTH)",
        "  B                    selects black and white local screen",
        "  C<conference name>   selects a different conference",
        "  D                    debug mode",
        "  E                    enable DOS 3.3 COMMIT file flushing",
        "  F<0,1..60>           sets the number of seconds between page checks",
        "  G                    active user logging to GBNT!LOG.GBD",
        "  H                    use handles instead of real names (RA only)",
        "  I<int num>           sets the Nodeweaver! interrupt number (default $66)",
        "  L                    selects line chat default",
        "  M<0-3>               set prompt mode (0 none 1 short 2 long 3 prefix)",
        "  N<node number>       sets node",
        "  O<path>              sets path to DORINFO1.DEF",
        "  P<port number>       sets port for remote users (1 = COM1)",
        "  Q                    activate questionnaire feature",
        "  S<path>              set SEMAPHORE path",
        "  T<minutes>           set minutes remaining",
        "  U<0..10>             set no. of users to trigger auto-line mode",
        "  Y                    use DOOR.SYS (replaces A, N, and P options)",
        "  Z<lines>             force screen length (in lines)",
        "  &<first_last>        use in non-bbs mode",
    };
    for (const char* line : lines) printLocal("%s", line);
    endDoor(2);
}

}  // namespace door::session
