// What the door was started with: options, environment and drop-file facts, filled during
// start-up only and read by every layer afterwards through config().
#pragma once

#include <cstdint>

#include "common/paths.h"

namespace door {

inline constexpr const char* DOOR_VERSION = "5.03.04";
inline constexpr const char* BBS_EDITION = "Remote Access 2.x";

inline constexpr int PATH_FIELD = int(PATH_FIELD_SIZE);  // nodePath, exePath, dropFilePath, semaphorePath
inline constexpr int NODE_FILE_FIELD = 20;               // nodeFileName
inline constexpr int MAX_NODE = 49;                      // highest node number the door accepts
inline constexpr int CALLER_NAME_FIELD = 36;             // a caller's name or handle from a drop file
inline constexpr int BBS_NAME_FIELD = 64;                // the BBS's name from DOOR32.SYS

// Which drop file the door reads.
enum class DropKind : uint8_t { None, DoorSys, Door32, Dorinfo };

// The caller's character set: CP437 bytes as they are, or each as its UTF-8 character.
enum class Charset : uint8_t { Auto, Cp437, Utf8 };

struct Config {
    int argc = 0;
    char** argv = nullptr;

    char nodePath[PATH_FIELD] = "";
    char exePath[PATH_FIELD] = "";
    char dropFilePath[PATH_FIELD] = "";
    char semaphorePath[PATH_FIELD] = "";
    char nodeFileName[NODE_FILE_FIELD] = "USERON.BBS";

    uint16_t node = 1;
    int16_t port = -1;
    uint32_t speed = 0;
    uint16_t minutesRemaining = 10;
    uint8_t pageCheckSeconds = 5;
    uint8_t autoLineUsers = 3;
    uint8_t exchangeInterrupt = 0x66;
    uint8_t activityLog = 0;
    uint8_t useHandles = 0;
    uint8_t useDoorSys = 0;
    uint8_t useDorinfo = 0;
    uint8_t nonBbsMode = 0;
    uint8_t screenWidth = 80;
    uint8_t screenHeight = 25;

    // How a BBS other than Remote Access started the door: with a drop file's path or a lone
    // node number as the argument (then never with the caller's line as the local console).
    uint8_t bbsLaunch = 0;
    // The caller's line was named on the command line (a loopback port to connect to): the drop
    // file's port and handle are not used.
    uint8_t lineGiven = 0;
    DropKind dropKind = DropKind::None;
    char dropFileName[PATH_FIELD] = "";  // the drop file's name inside dropFilePath
    // No USERON.BBS (or GBNET_BBS=other): the caller comes from the drop file, the users online
    // and pages are the door's own nodes.
    uint8_t withoutRa = 0;
    char callerName[CALLER_NAME_FIELD] = "";
    char callerHandle[CALLER_NAME_FIELD] = "";
    char bbsName[BBS_NAME_FIELD] = "";  // DOOR32.SYS line 4
    uint32_t dropSpeed = 0;             // the line speed the drop file gives (0: a local caller)
    uint8_t callerRows = 0;             // the caller's screen height the BBS gave (0: none)
    Charset charset = Charset::Auto;    // GBNET_CHARSET: the caller's character set, or ask
    // From the shared configuration (platform/config_file.h): the board's name for the welcome
    // (empty: DOOR32.SYS's line 4), and the minutes a caller may stay silent (-1: not set).
    char boardName[BBS_NAME_FIELD] = "";
    int16_t idleMinutes = -1;
};

// The configuration as start-up left it.
const Config& config();
// Writable view for the start-up steps (options, drop files, node information) and tests.
Config& startupConfig();

}  // namespace door
