// Starting the door GBNET! the ways it meets people:
//   remote caller: the door's stdin/stdout are the slave of a pseudo-terminal, the caller's line
//     (GBNET_COM<n> unset: the line is stdio); the test holds the master and is the caller;
//     optionally the sysop's local terminal is a second pseudo-terminal (GBNET_CONSOLE=fd:3 or
//     its slave path), otherwise GBNET_CONSOLE=none (headless);
//   a BBS of today (startBbs): as Envy, Synchronet's standard-I/O doors, Mystic and ENiGMA
//     start a native door: its stdin/stdout are a pseudo-terminal that is also its controlling
//     terminal, the arguments are only what the BBS gives (the node number or a drop file's
//     path), nothing is said about a console (GBNET_CONSOLE unset) and the drop files are in the
//     run directory's tmp/<node>/ (writeBbsDropFiles); hanging up closes the pty;
//   a telnet caller (startTelnet): Debian's telnet client runs on the caller's terminal and
//     connects to a loopback port of the harness; the accepted socket is the door's descriptor
//     kTelnetSocketFd (DOOR32.SYS comm type 2), stdin/stdout /dev/null, GBNET_CONSOLE unset;
//   local caller (option &): the door's stdin/stdout are the slave of a pseudo-terminal that is
//     the local terminal (GBNET_CONSOLE unset, the door finds its terminal on stdio); the test
//     types as the local user and reads the local screen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"
#include "tests/e2e/harness/terminal.h"

namespace gbe2e {

// How a remote caller's line reaches the door.
enum class LineVia {
    Stdio,  // stdin/stdout (GBNET_COM<n> unset)
    Fd,     // an inherited descriptor: GBNET_COM<n>=fd:4, stdin/stdout /dev/null
    Path,   // the slave's device path: GBNET_COM<n>=/dev/pts/N, stdin/stdout /dev/null
};

// The descriptor the door inherits a telnet caller's socket on (line 2 of DOOR32.SYS).
inline constexpr int kTelnetSocketFd = 5;

struct DoorConfig {
    std::string program;                          // default GBNET_BIN_DIR "/GBNET!"
    int rows = 25;                                // rows of every terminal (pty window size and screen)
    Emulation callerEmulation = Emulation::Ansi;  // Avatar for callers with graphics 2 or 3
    Charset callerCharset = Charset::Cp437;       // Utf8: the caller's terminal shows UTF-8
    bool callerAnswers = true;                    // the caller's terminal answers cursor queries
    bool callerLineRaw = true;                    // the BBS hands the line over in raw mode
    LineVia line = LineVia::Stdio;
    int comPort = 1;             // n of GBNET_COM<n> for LineVia::Fd and ::Path
    bool sysopConsole = false;   // remote: give the sysop's local terminal as a second pty
    bool consoleByPath = false;  // ... as GBNET_CONSOLE=<slave path> instead of fd:3
    // The local terminal is a UTF-8 xterm (LC_ALL=C.UTF-8; the door draws CP437 as UTF-8), or a
    // CP437 terminal (LC_ALL=C; raw bytes). Either way Screen rows read as CP437 bytes.
    bool localUtf8 = true;
    bool localRaw = false;  // the local terminal starts cooked, as an xterm does
    // Environment: defaults are set by the Door (see setEnv); edit with setEnv/unsetEnv.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unsetEnv;
};

class Door {
  public:
    // A door with its own temporary directory, or one of several nodes sharing `dir`.
    Door();
    explicit Door(const TempDir& dir);
    // Kills the door if it still runs. When the current test has failed, prints the door's stderr
    // and its screens first.
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    const TempDir& dir() const { return *dir_; }
    std::string file(std::string_view name) const { return dir_->file(name); }

    // Environment of the door. Defaults: G_NODE and G_EXE = dir() + "/", NODEWEAVER_DIR =
    // dir().socketDir(), GBNET_CONFIG="" (no configuration file), TERM=xterm, LC_ALL per localUtf8; removed:
    // G!NODE, G!EXE, GBNET_COM*, GBNET_CONSOLE, GBNET_FOSSIL, GBNET_SHELL, LANG, LC_CTYPE. GBNET_CONSOLE is
    // then set by the start functions as described above, unless a test set or unset it itself.
    void setEnv(const std::string& name, const std::string& value);
    void unsetEnv(const std::string& name);
    DoorConfig config;

    // Start the door with options such as {"N1", "P1", "A1"}. Throws when it cannot be started.
    void startRemote(const std::vector<std::string>& options);
    void startLocal(const std::vector<std::string>& options);
    // As a BBS of today starts a door (see above); options are its arguments ({"2"}).
    void startBbs(const std::vector<std::string>& options);
    // A telnet caller: starts the telnet client, accepts its connection, then the door with the
    // socket inherited (the test writes door32.sys with comm type 2 and kTelnetSocketFd first).
    void startTelnet(const std::vector<std::string>& options);
    // The telnet client's process (startTelnet).
    Process& telnetClient();

    // The chat user's terminal: the caller's line (remote) or the local terminal (local).
    Terminal& caller();
    // The sysop's local screen: the local terminal (local) or the sysop console (remote with
    // config.sysopConsole). Fails the test when there is none.
    Terminal& sysop();
    bool hasSysop() const { return sysopTerm_ != nullptr || (local_ && callerTerm_ != nullptr); }

    bool started() const { return proc_ != nullptr; }
    bool running();
    // Exit code, 128 + signal, or kTimedOut (see Process::waitForExit).
    int waitForExit(Millis timeout = defaultWait());
    void signal(int sig);
    Process& process();

    // What the door wrote to stderr (kept in a file of the temporary directory).
    std::string stderrText() const;
    // Screens, recent output and stderr, for failure messages.
    std::string describe() const;

  private:
    enum class Kind { Remote, Local, Bbs, Telnet };
    void start(const std::vector<std::string>& options, Kind kind);
    bool envMentioned(const std::string& name) const;

    std::unique_ptr<TempDir> ownDir_;
    const TempDir* dir_;
    std::unique_ptr<Terminal> callerTerm_;
    std::unique_ptr<Terminal> sysopTerm_;
    std::unique_ptr<Process> proc_;
    std::unique_ptr<Process> telnet_;
    int socket_ = -1;  // the accepted telnet connection, until the door has it
    std::string stderrPath_;
    bool local_ = false;
    std::vector<std::string> explicitEnv_;  // names a test set or unset itself
};

}  // namespace gbe2e
