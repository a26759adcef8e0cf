// Fresh door state for every test, an argument vector the door may change in
// place, and a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/engine/events.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "door/terminal/output.h"
#include "platform/console.h"

#include "tests/support/door_namespaces.h"

namespace sessiontest {

// argv as the process gets it: writable strings, argv[0] the program.
class Args {
  public:
    explicit Args(const std::vector<std::string>& arguments) {
        texts_.push_back("GBNET!");
        for (const std::string& a : arguments) texts_.push_back(a);
        for (std::string& t : texts_) pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return int(texts_.size()); }
    char** argv() { return pointers_.data(); }
    // Hands the vector to the door as its command line.
    void install() {
        startupConfig().argc = argc();
        startupConfig().argv = argv();
    }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

class TempDirectory {
  public:
    TempDirectory() {
        char pattern[] = "/tmp/gbsess-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string slash() const { return path_ + "/"; }

  private:
    std::string path_;
};

class DoorStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"G!NODE", "G_NODE", "G!EXE", "G_EXE"}) unsetenv(name);
        resetDoorState();

        consoleReset();
    }
    void TearDown() override {
        for (const char* name : {"G!NODE", "G_NODE", "G!EXE", "G_EXE"}) unsetenv(name);
    }

    // The local screen's text, rows joined by '\n'.
    static std::string screenText() {
        std::string text;
        char row[CONSOLE_WIDTH + 1];
        for (int r = 1; r <= consoleHeight(); ++r) {
            consoleRowText(r, row, sizeof row);
            text += row;
            text += '\n';
        }
        return text;
    }
};

}  // namespace sessiontest
