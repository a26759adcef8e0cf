// The command line and the two directory variables, read once at start-up.
#include "door/session/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/paths.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/store/store.h"
#include "door/terminal/codec.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/line_transport.h"

namespace door::session {

using namespace terminal;
// Turns the environment and the argument list into the start-up configuration, the toggles and a
// few store settings that the rest of the door reads. parseCommandLine does the work in a fixed
// order: directories first, then each argument as a drop file path, a bare node number or a letter
// option, and last the choices that depend on the whole line, such as the node directory search,
// the character set and the node range. The helpers write straight into the shared
// startupConfig(), so a later argument overwrites an earlier one. Bad input prints a message and
// ends the door instead of returning an error.
uint32_t decimalValue(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    // Digits are summed until the first other character, so "38400 BAUD" gives 38400 and text
    // without digits gives 0. Arithmetic is modulo 2^32: "-1" comes back as 4294967295, which a
    // cast to int turns into -1 again.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + uint32_t(*text - '0');
        ++text;
    }
    return negative ? 0u - value : value;
}

namespace {

// Relies on printUsage ending the door, so takeText can go on to copy without a return after the
// refusal.
[[noreturn]] void refuseTooLong(char letter, size_t limit) {
    printLocal("Option <%c> is too long: at most %zu characters.", letter, limit);
    printUsage();
}

// Copies an option's text into a fixed field, refusing what does not fit.
void takeText(char letter, const char* value, char* field, size_t limit) {
    // The limit leaves out the terminator, so the field must hold at least limit + 1 bytes. A text
    // of exactly limit characters is accepted.
    if (strlen(value) > limit) refuseTooLong(letter, limit);
    snprintf(field, limit + 1, "%s", value);
}

// A directory option: the text with a trailing separator.
void takeDirectory(char letter, const char* value, char* field) {
    // Two bytes stay free: one for the separator added below, one for the terminator.
    constexpr size_t limit = PATH_FIELD - 2;
    takeText(letter, value, field, limit);
    addTrailingBackslash(field, PATH_FIELD);
}

// ---- the shared configuration (platform/config_file.h) ----

// Where the option being read comes from when not from the command line: said before the usage.
std::string optionOrigin;

// A directory key of the configuration into its field, with a trailing separator.
void takeConfiguredDirectory(gbconfig::Key key, char* field) {
    const gbconfig::Value& value = configuration().get(key);
    if (value.text.size() > size_t(PATH_FIELD - 2)) {
        printLocal("%s (%s, from %s) is too long: at most %d characters.", gbconfig::keyName(key),
                   value.text.c_str(), value.origin.c_str(), PATH_FIELD - 2);
        printUsage();
    }
    snprintf(field, PATH_FIELD, "%s", value.text.c_str());
    addTrailingBackslash(field, PATH_FIELD);
}

// The door's keys of the shared configuration, laid into the start-up configuration before the
// command line, whose letters then win. The words of `options` are returned, to be read by the
// command line's own parser ahead of its arguments. A file that cannot be read, or a bad line
// in it, ends the start as a bad option does.
std::vector<std::string> applySharedConfiguration() {
    std::string error;
    if (!loadConfiguration(error)) {
        // On two lines, the place and then what is wrong, so neither is cut at the screen's edge.
        const size_t split = error.find(": ");
        printLocal("*** Configuration %s:", error.substr(0, split).c_str());
        if (split != std::string::npos) printLocal("*** %s", error.substr(split + 2).c_str());
        endDoor(2);
    }
    const gbconfig::Configuration& shared = configuration();
    Config& c = startupConfig();
    takeConfiguredDirectory(gbconfig::Key::NodeDir, c.nodePath);
    if (shared.given(gbconfig::Key::DisplayDir))
        takeConfiguredDirectory(gbconfig::Key::DisplayDir, c.exePath);
    else
        snprintf(c.exePath, PATH_FIELD, "%s", c.nodePath);
    snprintf(c.boardName, BBS_NAME_FIELD, "%s", shared.text(gbconfig::Key::BoardName).c_str());
    if (shared.given(gbconfig::Key::IdleMinutes))
        c.idleMinutes = int16_t(decimalValue(shared.text(gbconfig::Key::IdleMinutes).c_str()));
    std::vector<std::string> words;
    const std::string& options = shared.text(gbconfig::Key::Options);
    for (size_t at = 0; at < options.size();) {
        const size_t start = options.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = options.find_first_of(" \t", start);
        words.push_back(options.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? options.size() : end;
    }
    if (!words.empty()) optionOrigin = shared.get(gbconfig::Key::Options).origin + " (options)";
    return words;
}

// Compares in any case: the whole texts, or their first `count` characters.
bool sameLetters(const char* a, const char* b, size_t count = size_t(-1)) {
    for (; count > 0 && *a != '\0' && *b != '\0'; ++a, ++b, --count)
        if (upperLetter(uint8_t(*a)) != upperLetter(uint8_t(*b))) return false;
    // With the count used up the compared part matched. Otherwise at least one text has ended, and
    // they are equal only if both have: "DOOR.SYS" against "DOOR.SYSX" compares a terminator with
    // X and fails.
    return count == 0 || *a == *b;
}

// The kind of drop file a file name stands for, in any case: DOOR.SYS, DOOR32.SYS,
// DORINFO1.DEF or DORINFO<n>.DEF.
DropKind dropKindOfName(const char* name) {
    if (sameLetters(name, "DOOR.SYS")) return DropKind::DoorSys;
    if (sameLetters(name, "DOOR32.SYS")) return DropKind::Door32;
    const size_t length = strlen(name);
    // "DORINFO" and ".DEF" take 11 characters, so lengths 12 to 14 leave one to three characters
    // between them. In DORINFO12.DEF, 13 long, the loop checks positions 7 and 8, which must be
    // digits.
    if (length >= 12 && length <= 14 && sameLetters(name, "DORINFO", 7) &&
        sameLetters(name + length - 4, ".DEF")) {
        for (size_t i = 7; i < length - 4; ++i)
            if (name[i] < '0' || name[i] > '9') return DropKind::None;
        return DropKind::Dorinfo;
    }
    return DropKind::None;
}

// "<address>:<port>" with a numeric address (a digit or '[' first, so never an option letter).
bool looksLikeAddress(const char* text) {
    return ((text[0] >= '0' && text[0] <= '9') || text[0] == '[') && strchr(text, ':') != nullptr;
}

// The caller is reached by connecting to a TCP port on the loopback address where the BBS
// listens for the door (ENiGMA½'s socket doors: "127.0.0.1:{srvPort}"). Any other address is
// refused: the door talks to no other machine.
bool takeConnectArgument(const char* argument) {
    if (!looksLikeAddress(argument)) return false;
    switch (checkConnectAddress(argument)) {
    case ConnectAddress::Loopback:
        break;
    case ConnectAddress::NotLoopback:
        printLocal("*** %.60s is not a loopback address: the door connects only to 127.x.x.x or [::1].",
                   argument);
        endDoor(2);
    case ConnectAddress::Malformed:
        printLocal("*** %.60s is not an address and port to connect to (127.0.0.1:<port>).", argument);
        endDoor(2);
    }
    char setting[80];
    snprintf(setting, sizeof setting, "tcp:%s", argument);
    setLineSettingOfPort(0, setting);
    Config& c = startupConfig();
    c.port = 0;
    c.lineGiven = 1;
    c.bbsLaunch = 1;
    c.dropSpeed = 38400;
    return true;
}

// Empty text is refused, so it can't pass for a node number of 0.
bool allDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// An argument naming an existing drop file: the file is read from its directory.
bool takeDropFileArgument(const char* argument) {
    const char* slash = strrchr(argument, '/');
    const char* name = slash != nullptr ? slash + 1 : argument;
    const DropKind kind = dropKindOfName(name);
    // Returning false lets the caller try the argument as a node number or a letter option.
    if (kind == DropKind::None || !dosExists(argument)) return false;
    // Counts the slash as well: "/bbs/node1/door32.sys" gives 11, and the copy below is
    // "/bbs/node1/" with its separator already in place. A bare file name gives 0 and is read from
    // the current directory.
    const size_t directoryLength = size_t(name - argument);
    if (directoryLength > size_t(PATH_FIELD - 2) || strlen(name) >= size_t(PATH_FIELD)) {
        printLocal("The drop file's path is too long: at most %d characters.", PATH_FIELD - 2);
        printUsage();
    }
    Config& c = startupConfig();
    if (directoryLength == 0)
        snprintf(c.dropFilePath, PATH_FIELD, "./");
    else
        snprintf(c.dropFilePath, PATH_FIELD, "%.*s", int(directoryLength), argument);
    // Directory and name are kept apart because the drop file readers join them again, and use
    // this name instead of their standard one when it isn't empty.
    snprintf(c.dropFileName, PATH_FIELD, "%s", name);
    c.dropKind = kind;
    c.bbsLaunch = 1;
    return true;
}

// The node directory of a node started with its number alone: GBNET_DROPDIR with every %N
// replaced by the node number (default "tmp/%N/", relative to the directory the BBS starts the
// door in, as Envy lays out its drop files).
void nodeDropDirectory(unsigned node, char* out, size_t size) {
    const char* pattern = configuration().text(gbconfig::Key::DropDir).c_str();
    if (*pattern == '\0') pattern = "tmp/%N/";
    size_t n = 0;
    bool tooLong = false;
    for (const char* p = pattern; *p != '\0'; ++p) {
        char piece[12];
        if (p[0] == '%' && (p[1] == 'N' || p[1] == 'n')) {
            snprintf(piece, sizeof piece, "%u", node);
            ++p;
        } else {
            piece[0] = *p;
            piece[1] = '\0';
        }
        const size_t length = strlen(piece);
        if (n + length + 2 > size) {
            tooLong = true;
            break;
        }
        memcpy(out + n, piece, length);
        n += length;
    }
    out[n] = '\0';
    if (tooLong) {
        printLocal("drop_dir (GBNET_DROPDIR) is too long: at most %zu characters.", size - 2);
        endDoor(2);
    }
    addTrailingBackslash(out, PATH_FIELD);
}

// A node started by its number: its drop file is looked for in the node directory, DOOR32.SYS
// first (it names the caller's line), then DOOR.SYS, then DORINFO1.DEF, any case.
void findNodeDropFile(unsigned node) {
    Config& c = startupConfig();
    nodeDropDirectory(node, c.dropFilePath, PATH_FIELD);
    if (!isDirectory(c.dropFilePath)) {
        const gbconfig::Value& dropDir = configuration().get(gbconfig::Key::DropDir);
        printLocal("*** node directory %s not found (set drop_dir or GBNET_DROPDIR, now \"%s\", %s).",
                   c.dropFilePath, dropDir.text.empty() ? "tmp/%N/" : dropDir.text.c_str(),
                   dropDir.source == gbconfig::Source::Default ? "the default" : dropDir.origin.c_str());
        endDoor(2);
    }
    char dorinfoN[20];
    snprintf(dorinfoN, sizeof dorinfoN, "DORINFO%u.DEF", node);
    const char* const names[] = {"door32.sys", "door.sys", "dorinfo1.def", dorinfoN};
    for (const char* name : names) {
        char path[PATH_FIELD + 24];
        snprintf(path, sizeof path, "%s%s", c.dropFilePath, name);
        if (!dosExists(path)) continue;
        snprintf(c.dropFileName, PATH_FIELD, "%s", name);
        c.dropKind = dropKindOfName(name);
        return;
    }
    printLocal("*** no drop file (door32.sys, door.sys or dorinfo1.def) in %s.", c.dropFilePath);
    endDoor(2);
}

}  // namespace

bool isBbsLaunchArgument(const char* argument) {
    if (argument == nullptr) return false;
    if (allDigits(argument) || looksLikeAddress(argument)) return true;
    const char* slash = strrchr(argument, '/');
    return dropKindOfName(slash != nullptr ? slash + 1 : argument) != DropKind::None;
}

namespace {

// GBNET_CHARSET: "utf8" or "cp437" fixes the caller's character set; else the door asks the
// caller's terminal when a BBS of today started it, and keeps CP437 for Remote Access.
void takeCharsetSetting() {
    const char* value = configuration().text(gbconfig::Key::Charset).c_str();
    Config& c = startupConfig();
    if (*value == '\0') value = nullptr;
    if (value != nullptr && (sameLetters(value, "UTF8") || sameLetters(value, "UTF-8")))
        c.charset = Charset::Utf8;
    else if (value != nullptr && (sameLetters(value, "CP437") || sameLetters(value, "PC")))
        c.charset = Charset::Cp437;
    else if (value != nullptr && sameLetters(value, "AUTO"))
        c.charset = Charset::Auto;
    else
        c.charset = c.bbsLaunch ? Charset::Auto : Charset::Cp437;
}

// ---- the options -------------------------------------------------------------

// One option: its letter, its argument as the usage shows it, what it sets and its line in the
// usage (none: the option works but is not offered). Options whose value is a path or a file
// name keep its case; all others are read in upper case.
struct Option {
    char letter;
    const char* form;
    void (*take)(char letter, const char* value);
    const char* usage;
    bool keepsCase = false;
};

uint8_t byteOf(const char* value) { return uint8_t(decimalValue(value)); }
uint16_t wordOf(const char* value) { return uint16_t(decimalValue(value)); }

void takeName(char letter, const char* value) {
    char name[36];
    takeText(letter, value, name, 35);
    for (char* c = name; *c; ++c)
        if (*c == '_') *c = ' ';
    store::setOwnNameOnly(name);
}

void takeRoom(char letter, const char* value) {
    char room[40];
    takeText(letter, value, room, 39);
    store::setStartRoomName(room);
}

void takeInterrupt(char, const char* value) {
    const uint8_t byte = byteOf(value);
    if (byte < 0x66) {
        printLocal("Illegal Interrupt setting with the I<int> command. Please use an");
        printLocal("interrupt value from $66 to $FF.");
        endDoor(1);
    }
    startupConfig().exchangeInterrupt = byte;
}

void takeAutoLine(char, const char* value) {
    const uint8_t byte = byteOf(value);
    startupConfig().autoLineUsers = byte;
    toggles().setAutoLine(byte != 0);
}

// The usage lists the rows in this order.
const Option OPTIONS[] = {
    // The terminal kinds' rows give the values and their names.
    {'A', graphicsOptionForm(), [](char, const char* v) { toggles().setGraphics(byteOf(v)); },
     graphicsOptionUsage()},
    {'B', "", [](char, const char*) { toggles().setMono(true); }, "selects black and white local screen"},
    {'C', "<conference name>", takeRoom, "selects a different conference"},
    {'D', "", [](char, const char*) { toggles().setDebug(true); }, "debug mode"},
    {'E', "", [](char, const char*) { toggles().setCommit(true); }, "enable DOS 3.3 COMMIT file flushing"},
    {'F', "<0,1..60>", [](char, const char* v) { startupConfig().pageCheckSeconds = byteOf(v); },
     "sets the number of seconds between page checks"},
    {'G', "", [](char, const char*) { startupConfig().activityLog = 1; },
     "active user logging to GBNT!LOG.GBD"},
    {'H', "", [](char, const char*) { startupConfig().useHandles = 1; },
     "use handles instead of real names (RA only)"},
    {'I', "<int num>", takeInterrupt, "sets the Nodeweaver! interrupt number (default $66)"},
    {'K', "", [](char, const char*) { toggles().setTranscript(true); }, nullptr},
    {'L', "", [](char, const char*) { toggles().setLineMode(true); }, "selects line chat default"},
    {'M', "<0-3>", [](char, const char* v) { toggles().setPromptMode(byteOf(v)); },
     "set prompt mode (0 none 1 short 2 long 3 prefix)"},
    {'N', "<node number>", [](char, const char* v) { startupConfig().node = wordOf(v); }, "sets node"},
    {'O', "<path>",
     [](char letter, const char* v) {
         startupConfig().useDorinfo = 1;
         takeDirectory(letter, v, startupConfig().dropFilePath);
     },
     "sets path to DORINFO1.DEF", true},
    {'P', "<port number>",
     [](char, const char* v) { startupConfig().port = int16_t(uint16_t(wordOf(v) - 1u)); },
     "sets port for remote users (1 = COM1)"},
    {'Q', "", [](char, const char*) { toggles().setQuestionnaire(true); }, "activate questionnaire feature"},
    {'S', "<path>",
     [](char letter, const char* v) { takeDirectory(letter, v, startupConfig().semaphorePath); },
     "set SEMAPHORE path", true},
    {'T', "<minutes>", [](char, const char* v) { startupConfig().minutesRemaining = wordOf(v); },
     "set minutes remaining"},
    {'U', "<0..10>", takeAutoLine, "set no. of users to trigger auto-line mode"},
    {'Y', "",
     [](char letter, const char* v) {
         startupConfig().useDoorSys = 1;
         takeDirectory(letter, v, startupConfig().dropFilePath);
     },
     "use DOOR.SYS (replaces A, N, and P options)", true},
    {'Z', "<lines>", [](char, const char* v) { startupConfig().screenHeight = byteOf(v); },
     "force screen length (in lines)"},
    {'&', "<first_last>", takeName, "use in non-bbs mode"},
    // A remark: the rest of the argument is ignored.
    {'!', "", [](char, const char*) {}, nullptr},
    {'-', "",
     [](char letter, const char* v) {
         takeText(letter, v, startupConfig().nodeFileName, NODE_FILE_FIELD - 1);
     },
     nullptr, true},
};

const Option* findOption(char letter) {
    for (const Option& option : OPTIONS)
        if (option.letter == letter) return &option;
    return nullptr;
}

}  // namespace

void parseCommandLine() {
    optionOrigin.clear();
    std::vector<std::string> configured = applySharedConfiguration();

    if (startupConfig().argc < 2 || startupConfig().argv == nullptr) printUsage();

    unsigned nodeArgument = 0;
    // The configuration's options first, then the command line's arguments.
    const int first = 1 - int(configured.size());
    for (int i = first; i < startupConfig().argc; ++i) {
        if (i == 1) optionOrigin.clear();
        char* argument = i < 1 ? configured[size_t(i - first)].data() : startupConfig().argv[i];
        if (argument == nullptr || *argument == '\0') continue;
        // The forms of today's BBSes: the path of a drop file, or the node number alone.
        if (takeDropFileArgument(argument)) continue;
        if (takeConnectArgument(argument)) continue;
        if (allDigits(argument)) {
            nodeArgument = decimalValue(argument);
            startupConfig().bbsLaunch = 1;
            if (nodeArgument == 0 || nodeArgument > unsigned(MAX_NODE)) {
                printLocal("Node number %s is out of range: use 1 to %d.", argument, MAX_NODE);
                printUsage();
            }
            startupConfig().node = uint16_t(nodeArgument);
            continue;
        }
        // Letters and values are upper case, as everything the door compares.
        // Directories and file names keep their case: on this system a path
        // is case-sensitive, and only the last part of one is found in any
        // case (the DOS-style open).
        const char letter = char(upperLetter(uint8_t(argument[0])));
        argument[0] = letter;
        const Option* option = findOption(letter);
        if (option == nullptr) {
            printLocal("Unknown option <%c>!", letter);
            printUsage();
        }
        if (!option->keepsCase)
            for (char* c = argument + 1; *c; ++c) *c = char(upperLetter(uint8_t(*c)));
        option->take(letter, argument + 1);
    }

    if (nodeArgument != 0 && startupConfig().dropKind == DropKind::None) findNodeDropFile(nodeArgument);
    takeCharsetSetting();
    switch (startupConfig().dropKind) {
    case DropKind::DoorSys:
        startupConfig().useDoorSys = 1;
        break;
    case DropKind::Dorinfo:
        startupConfig().useDorinfo = 1;
        break;
    default:
        break;
    }

    // The node tables and the node table's records hold nodes 1-49. With
    // DOOR.SYS or DOOR32.SYS the node comes from that file and is checked there.
    if (!startupConfig().useDoorSys && startupConfig().dropKind != DropKind::Door32 &&
        (startupConfig().node == 0 || startupConfig().node > MAX_NODE)) {
        printLocal("Node number %u is out of range: use 1 to %d.", unsigned(startupConfig().node), MAX_NODE);
        printUsage();
    }
}

int showConfiguration() {
    std::string error;
    if (!loadConfiguration(error)) {
        fprintf(stderr, "gbnet: %s\n", error.c_str());
        return 2;
    }
    fputs(describeConfiguration().c_str(), stdout);
    return 0;
}

void printUsage() {
    // An option of the configuration file: where it is, not the usage (the sysop edits the file).
    if (!optionOrigin.empty()) {
        printLocal("*** Option from %s.", optionOrigin.c_str());
        endDoor(2);
    }
    printLocal("Usage : GBNET! <options>");
    for (const Option& option : OPTIONS) {
        if (option.usage == nullptr) continue;
        char head[24];
        snprintf(head, sizeof head, "%c%s", option.letter, option.form);
        printLocal("  %-21s%s", head, option.usage);
    }
    endDoor(2);
}

}  // namespace door::session
