// Shared set-up of the terminal and console unit tests: a clean door state, a private node
// directory, the caller's line on a socket pair and the local keyboard on a pipe.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/console/logs.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"

#include "door/terminal/input_internal.h"
#include "tests/support/door_namespaces.h"

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The caller: the door's line is one end of a socket pair, the test holds the other.
    void connectCaller();
    // Everything the door sent to the caller since the last call.
    std::string callerBytes();
    void callerTypes(const std::string& bytes);
    void callerHangsUp();

    // The sysop's keyboard: a pipe read by the platform's key decoder.
    void attachKeyboard();
    void sysopTypes(const std::string& bytes);

    // Row of the local screen (1-based), trailing blanks removed.
    static std::string row(int number);
    // The whole local screen as text, rows joined by "\n".
    static std::string screen();
    // Attribute of a local screen cell (1-based).
    static uint8_t attrAt(int col, int rowNumber);

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string readFile(const std::string& file);
    static void writeFile(const std::string& file, const std::string& bytes);

    std::string dir_;
    int callerFd_ = -1;
    int doorFd_ = -1;
    int keyWrite_ = -1;
    int keyRead_ = -1;
};
