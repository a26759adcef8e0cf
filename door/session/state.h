// The door's global settings and status, filled by the command line, the
// drop files and the start-up steps, and read by every subsystem.
#pragma once

#include <cstdint>

inline constexpr const char* DOOR_VERSION = "5.03.04";
inline constexpr const char* BBS_EDITION = "Remote Access 2.x";

// Bits of SessionState::modeFlags.
inline constexpr uint16_t MODE_LEAVE = 0x0001;
inline constexpr uint16_t MODE_LINE = 0x0004;
inline constexpr uint16_t MODE_MONO = 0x0010;
inline constexpr uint16_t MODE_AUTO_LINE = 0x0020;
inline constexpr uint16_t MODE_COMMIT = 0x0040;
inline constexpr uint16_t MODE_TRANSCRIPT = 0x0080;

// Bits of SessionState::graphicsMode.
inline constexpr uint8_t GRAPHICS_ANSI = 0x01;
inline constexpr uint8_t GRAPHICS_AVATAR = 0x02;

inline constexpr int PATH_FIELD = 80;       // nodePath, exePath, dropFilePath, semaphorePath
inline constexpr int NODE_FILE_FIELD = 20;  // nodeFileName
inline constexpr int MAX_NODE = 49;         // highest node number the door accepts

struct SessionState {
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
    uint32_t sessionEnd = 0;
    uint8_t graphicsMode = 0;
    uint8_t promptMode = 3;
    uint8_t pageCheckSeconds = 5;
    uint8_t autoLineUsers = 3;
    uint8_t exchangeInterrupt = 0x66;
    uint16_t serviceActive = 0;
    uint8_t debugMode = 0;
    uint8_t activityLog = 0;
    uint8_t useHandles = 0;
    uint8_t questionnaireEnabled = 0;
    uint8_t useDoorSys = 0;
    uint8_t useDorinfo = 0;
    uint8_t nonBbsMode = 0;
    uint8_t remoteSession = 0;
    uint8_t screenWidth = 80;
    uint8_t screenHeight = 25;
    uint16_t modeFlags = MODE_AUTO_LINE;
};

extern SessionState session;

// Ends the door process with an exit code. Thrown, never caught below the
// entry point, so that destructors and terminal restoration run.
struct DoorExit {
    int code;
};
[[noreturn]] void endDoor(int code);

// The non-local exit of a chat session on carrier loss or time-out; caught
// by runChatSession (or, before the session is armed, by the entry point,
// which then runs the shutdown sequence).
struct SessionExit {
    int value;
};
[[noreturn]] void leaveSession(int value);
