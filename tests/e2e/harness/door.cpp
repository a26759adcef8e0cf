/*
 * Runs one door process per object for end-to-end tests, with pseudo-terminals in place of the
 * people who use it. The four start functions lead into start(), which creates the terminals,
 * fills a ProcessSpec with descriptors and environment, sends stderr to a file and launches the
 * process. Tests must edit config and the environment before that call, because nothing reads them
 * afterwards. From then on they work through caller() and sysop(), while waitForExit() and
 * describe() gather the last output for checks and failure messages.
 */
#include "tests/e2e/harness/door.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/e2e/harness/fixtures.h"

namespace gbe2e {
namespace {

// A loopback listener on a free port; returns its descriptor and sets port.
int listenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so test runs in parallel do not collide;
    // getsockname() below then overwrites address with the real number.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string defaultProgram() {
#ifdef GBNET_BIN_DIR
    return std::string(GBNET_BIN_DIR) + "/GBNET!";
#else
    return "GBNET!";
#endif
}

}  // namespace

// ownDir_ is declared before dir_, so the directory exists when its pointer is taken. The other
// constructor only borrows a directory, which must outlive this object because the destructor may
// still read from it.
Door::Door() : ownDir_(std::make_unique<TempDir>()), dir_(ownDir_.get()) {}

Door::Door(const TempDir& dir) : dir_(&dir) {}

Door::~Door() {
    // Without a process there is nothing to show, hence the check of proc_. The terminals are
    // pumped first so that describe() includes the latest output.
    if (proc_ && ::testing::Test::HasFailure()) {
        for (auto* t : {callerTerm_.get(), sysopTerm_.get()})
            if (t) t->pump();
        std::printf("[gbe2e] door in %s:\n%s\n", dir_->path().c_str(), describe().c_str());
        std::fflush(stdout);
    }
    proc_.reset();
    telnet_.reset();
    // Still open only if start() threw after accepting the connection; a successful start sets it
    // to -1.
    if (socket_ >= 0) ::close(socket_);
}

void Door::setEnv(const std::string& name, const std::string& value) {
    // Dropping the name from both lists first keeps one entry per name and lets the later of
    // setEnv() and unsetEnv() win.
    std::erase_if(config.env, [&](const auto& e) { return e.first == name; });
    std::erase(config.unsetEnv, name);
    config.env.emplace_back(name, value);
}

void Door::unsetEnv(const std::string& name) {
    std::erase_if(config.env, [&](const auto& e) { return e.first == name; });
    if (std::find(config.unsetEnv.begin(), config.unsetEnv.end(), name) == config.unsetEnv.end())
        config.unsetEnv.push_back(name);
}

// Compares whole names, not patterns. A name set to an empty value counts too, so a test can blank
// a default.
bool Door::envMentioned(const std::string& name) const {
    return std::any_of(config.env.begin(), config.env.end(),
                       [&](const auto& e) { return e.first == name; }) ||
           std::find(config.unsetEnv.begin(), config.unsetEnv.end(), name) != config.unsetEnv.end();
}

void Door::startRemote(const std::vector<std::string>& options) { start(options, Kind::Remote); }

void Door::startLocal(const std::vector<std::string>& options) { start(options, Kind::Local); }

void Door::startBbs(const std::vector<std::string>& options) { start(options, Kind::Bbs); }

void Door::startTelnet(const std::vector<std::string>& options) { start(options, Kind::Telnet); }

Process& Door::telnetClient() {
    if (!telnet_) throw std::logic_error("no telnet client: use startTelnet");
    return *telnet_;
}

void Door::start(const std::vector<std::string>& options, Kind kind) {
    if (proc_) throw std::logic_error("the door has already been started");
    const bool local = kind == Kind::Local;
    // Kept because the caller's terminal is then also the sysop's: sysop() returns the same object
    // as caller().
    local_ = local;
    const Charset localCharset = config.localUtf8 ? Charset::Utf8 : Charset::Cp437;
    if (local) {
        callerTerm_ = std::make_unique<Terminal>(
            TerminalOptions{config.rows, Emulation::Ansi, localCharset, config.localRaw});
    } else {
        // The telnet client sets its own terminal's mode, as it does in an xterm.
        const bool raw = kind == Kind::Telnet ? false : config.callerLineRaw;
        callerTerm_ = std::make_unique<Terminal>(TerminalOptions{
            config.rows, config.callerEmulation, config.callerCharset, raw, config.callerAnswers});
        if (config.sysopConsole)
            sysopTerm_ = std::make_unique<Terminal>(
                TerminalOptions{config.rows, Emulation::Ansi, localCharset, config.localRaw});
    }

    ProcessSpec job;
    job.program = config.program.empty() ? defaultProgram() : config.program;
    job.args = options;
    job.workDir = dir_->path();

    // Defaults first, for every name the test did not set or unset itself; the test's own last.
    auto setDefault = [&](const std::string& name, const std::string& value) {
        if (!envMentioned(name)) job.env.emplace_back(name, value);
    };
    for (const char* name :
         {"G!NODE", "G!EXE", "GBNET_CONSOLE", "GBNET_FOSSIL", "GBNET_SHELL", "LANG", "LC_CTYPE"})
        if (!envMentioned(name)) job.unsetEnv.emplace_back(name);
    job.unsetEnv.emplace_back("GBNET_COM*");  // a test's own GBNET_COM<n> is set afterwards
    setDefault("G_NODE", dir_->slash());
    setDefault("G_EXE", dir_->slash());
    setDefault("NODEWEAVER_DIR", dir_->socketDir());
    setDefault("GBNET_CONFIG", "");  // never the machine's /etc/gabblenet/gabblenet.conf
    setDefault("TERM", "xterm");
    setDefault("LC_ALL", config.localUtf8 ? "C.UTF-8" : "C");

    Pty& line = callerTerm_->pty();
    const std::string comVar = "GBNET_COM" + std::to_string(config.comPort);
    if (kind == Kind::Telnet) {
        int port = 0;
        // The listener must exist before the client starts, or the connection would be refused.
        // The backlog holds the connection until accept4() takes it.
        const int listener = listenLoopback(port);
        ProcessSpec client;
        client.program = "/usr/bin/telnet";
        client.args = {"127.0.0.1", std::to_string(port)};
        client.fds = {{0, line.slave()}, {1, line.slave()}, {2, line.slave()}};
        client.controllingTerminal = 0;
        client.env = {{"TERM", "xterm"}};
        try {
            telnet_ = std::make_unique<Process>(client);
        } catch (...) {
            ::close(listener);
            throw;
        }
        pollfd pfd{listener, POLLIN, 0};
        // Each poll returns at once and waitUntil() sets the limit. accept4() is reached only with
        // a connection pending, so a client that never connects ends in the exception below
        // instead of blocking the test.
        const bool connected = waitUntil([&] { return ::poll(&pfd, 1, 0) > 0; }, defaultWait());
        socket_ = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        if (socket_ < 0) throw std::runtime_error("the telnet client did not connect");
        job.fds = {{kTelnetSocketFd, socket_}};
    } else if (local || kind == Kind::Bbs || config.line == LineVia::Stdio) {
        // Local and BBS starts come here whatever config.line says.
        job.fds = {{0, line.slave()}, {1, line.slave()}};
        job.controllingTerminal = 0;
    } else if (config.line == LineVia::Fd) {
        job.fds = {{4, line.slave()}};
        job.controllingTerminal = 4;
        setDefault(comVar, "fd:4");
    } else {
        setDefault(comVar, line.slavePath());
    }
    if (sysopTerm_) {
        if (config.consoleByPath) {
            setDefault("GBNET_CONSOLE", sysopTerm_->pty().slavePath());
        } else {
            job.fds.push_back({3, sysopTerm_->pty().slave()});
            setDefault("GBNET_CONSOLE", "fd:3");
        }
    } else if (kind == Kind::Remote) {
        // Only a remote start is told that there is no console; for the other kinds GBNET_CONSOLE
        // stays unset unless the test sets it.
        setDefault("GBNET_CONSOLE", "none");
    }
    // The test's own removals and settings go last. GBNET_CONSOLE can be in both lists by now,
    // which relies on removals being applied before settings.
    job.unsetEnv.insert(job.unsetEnv.end(), config.unsetEnv.begin(), config.unsetEnv.end());
    job.env.insert(job.env.end(), config.env.begin(), config.env.end());

    std::string templ = dir_->file(".door-stderr-XXXXXX");
    // mkstemp() replaces the six X's in place, so templ must be writable and holds the real path
    // afterwards. Unique names keep nodes that share a directory from overwriting each other's
    // stderr.
    int errFd = ::mkstemp(templ.data());
    if (errFd < 0) throw std::runtime_error("cannot create " + templ);
    stderrPath_ = templ;
    job.fds.push_back({2, errFd});
    try {
        proc_ = std::make_unique<Process>(job);
    } catch (...) {
        ::close(errFd);
        throw;
    }
    ::close(errFd);
    if (socket_ >= 0) {
        ::close(socket_);  // the door holds the connection now: its end is the caller's hang-up
        socket_ = -1;
    }
}

Terminal& Door::caller() {
    if (!callerTerm_) throw std::logic_error("the door has not been started");
    return *callerTerm_;
}

Terminal& Door::sysop() {
    if (local_ && callerTerm_) return *callerTerm_;
    if (sysopTerm_) return *sysopTerm_;
    throw std::logic_error("no sysop console: set config.sysopConsole before startRemote");
}

Process& Door::process() {
    if (!proc_) throw std::logic_error("the door has not been started");
    return *proc_;
}

bool Door::running() { return proc_ && !proc_->exited(); }

int Door::waitForExit(Millis timeout) {
    // Throws if nothing was started. The pump below also runs after a timeout, so the screens are
    // current either way.
    int code = process().waitForExit(timeout);
    for (auto* t : {callerTerm_.get(), sysopTerm_.get()})
        if (t) t->pump();  // what it wrote just before it ended
    return code;
}

void Door::signal(int sig) { process().signal(sig); }

// Reads the file anew on each call, so it also works while the door runs. Before a start the path
// is empty and so is the result.
std::string Door::stderrText() const { return stderrPath_.empty() ? "" : readFile(stderrPath_); }

std::string Door::describe() const {
    std::string out = "--- door stderr:\n" + stderrText();
    if (callerTerm_)
        out +=
            std::string("\n--- ") + (local_ ? "local terminal" : "caller") + ":\n" + callerTerm_->describe();
    if (sysopTerm_) out += "\n--- sysop console:\n" + sysopTerm_->describe();
    return out;
}

}  // namespace gbe2e
