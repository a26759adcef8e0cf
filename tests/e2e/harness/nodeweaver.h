// The exchange service `nodeweaver` of a test: started with -I<n> (decimal) and
// NODEWEAVER_DIR=<dir>.socketDir(), ready once its socket int-<hex> exists there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"

namespace gbe2e {

class Nodeweaver {
  public:
    // Nothing starts yet. extraArgs go after -I<n> (e.g. {"-V6.1"}).
    explicit Nodeweaver(const TempDir& dir, int interrupt = 0x66, std::vector<std::string> extraArgs = {});
    ~Nodeweaver();  // kills it when still running
    Nodeweaver(const Nodeweaver&) = delete;
    Nodeweaver& operator=(const Nodeweaver&) = delete;

    // GBNET_BIN_DIR "/nodeweaver"; available() is false while it has not been built (tests then
    // GTEST_SKIP()).
    static std::string program();
    static bool available();

    // Starts it and waits for its socket; false (with its stderr) when it ended or the socket did
    // not appear in time.
    ::testing::AssertionResult start(Millis timeout = defaultWait());
    // SIGTERM and wait for the end; true when it ended (its socket is then gone).
    bool stop(Millis timeout = defaultWait());
    ::testing::AssertionResult restart(Millis timeout = defaultWait());
    bool running();

    const std::string& dir() const { return dir_; }  // the NODEWEAVER_DIR doors must get
    std::string socketPath() const;
    int interrupt() const { return interrupt_; }
    Process* process() { return proc_.get(); }
    std::string stderrText() const;

  private:
    const TempDir& tmp_;
    std::string dir_;
    int interrupt_;
    std::vector<std::string> extraArgs_;
    std::string stderrPath_;
    std::unique_ptr<Process> proc_;
};

}  // namespace gbe2e
