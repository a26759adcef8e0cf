// Starting a program under test and controlling it: arguments, environment, working directory,
// the descriptors it gets, exit code with a time-out, signals, and no process left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness/wait.h"

namespace gbe2e {

struct ProcessSpec {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after argv[0]
    std::string argv0;              // argv[0]; empty: program
    bool inheritEnv = true;         // start from this process's environment
    // Removed from the inherited environment; a name ending in "*" removes every variable with
    // that prefix ("GBNET_COM*").
    std::vector<std::string> unsetEnv;
    std::vector<std::pair<std::string, std::string>> env;  // set last, overriding
    std::string workDir;                                   // empty: this process's
    // Descriptors of the child: {child fd, parent fd}. Child fds 0 and 1 not listed get /dev/null,
    // fd 2 not listed stays this process's stderr (so sanitizer reports show); everything else is
    // closed.
    std::vector<std::pair<int, int>> fds;
    bool newSession = true;        // setsid(): the child leads its own session and process group
    int controllingTerminal = -1;  // child fd (a tty) that becomes its controlling terminal
    // SIGKILL the child when the thread that started it ends (a test process killed by a
    // time-out leaves nothing behind). Start processes from the test's main thread then.
    bool dieWithTest = true;
};

// Exit results of waitForExit().
inline constexpr int kTimedOut = -1;  // still running when the time-out passed

class Process {
  public:
    // Starts the program; throws std::runtime_error when fork or exec fails.
    explicit Process(const ProcessSpec& job);
    // Kills the child and its process group (SIGKILL) when it still runs, and reaps it.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // True once the child has ended (does not wait).
    bool exited();
    // Waits for the end, reading the test's terminals meanwhile. Returns the exit code (0-255),
    // 128 + the signal number when a signal ended it, or kTimedOut.
    int waitForExit(Millis timeout = defaultWait());
    // After the end: the signal that ended it, or 0.
    int termSignal() const { return termSignal_; }
    // Sends a signal to the child (nothing after it has ended).
    void signal(int sig);
    // SIGKILL to the child and its group; the end is collected by waitForExit or the destructor.
    void kill();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
    bool reaped_ = false;
    bool session_ = false;
    int exitCode_ = 0;
    int termSignal_ = 0;
};

}  // namespace gbe2e
