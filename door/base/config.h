// What the door was started with: options, environment and drop-file facts, filled during
// start-up only and read by every layer afterwards through config().
#pragma once

#include <cstdint>

namespace door {

inline constexpr const char* DOOR_VERSION = "5.03.04";
inline constexpr const char* BBS_EDITION = "Remote Access 2.x";

inline constexpr int PATH_FIELD = 80;       // nodePath, exePath, dropFilePath, semaphorePath
inline constexpr int NODE_FILE_FIELD = 20;  // nodeFileName
inline constexpr int MAX_NODE = 49;         // highest node number the door accepts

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
};

// The configuration as start-up left it.
const Config& config();
// Writable view for the start-up steps (options, drop files, node information) and tests.
Config& startupConfig();

}  // namespace door
