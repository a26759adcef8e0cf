/*
 * Runs one nodeweaver as a child process of a test. start() makes the socket directory, launches
 * the program and waits for its socket file; stop() ends it, and restart() chains the two. They
 * share proc_, which is empty before the first start and after a stop, so its users check it
 * first. The stderr path outlives the process, so its text stays readable after a stop.
 */
#include "tests/e2e/harness/nodeweaver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/e2e/harness/fixtures.h"

namespace gbe2e {

Nodeweaver::Nodeweaver(const TempDir& dir, int interrupt, std::vector<std::string> extraArgs)
    : tmp_(dir), dir_(dir.socketDir()), interrupt_(interrupt), extraArgs_(std::move(extraArgs)) {}

Nodeweaver::~Nodeweaver() {
    if (proc_ && ::testing::Test::HasFailure())
        std::printf("[gbe2e] nodeweaver stderr:\n%s\n", stderrText().c_str());
}

std::string Nodeweaver::program() {
#ifdef GBNET_BIN_DIR
    return std::string(GBNET_BIN_DIR) + "/nodeweaver";
#else
    return "nodeweaver";
#endif
}

bool Nodeweaver::available() { return ::access(program().c_str(), X_OK) == 0; }

std::string Nodeweaver::socketPath() const {
    char name[16];
    // The name has the number in hex, the -I argument in decimal: 0x7A gives "int-7a" here and
    // "-I122" in start().
    std::snprintf(name, sizeof name, "int-%x", static_cast<unsigned>(interrupt_));
    return dir_ + "/" + name;
}

std::string Nodeweaver::stderrText() const { return stderrPath_.empty() ? "" : readFile(stderrPath_); }

bool Nodeweaver::running() { return proc_ && !proc_->exited(); }

::testing::AssertionResult Nodeweaver::start(Millis timeout) {
    if (running()) return ::testing::AssertionFailure() << "nodeweaver already runs";
    proc_.reset();
    tmp_.mkSocketDir(0700);
    stderrPath_ = tmp_.file(".nodeweaver-stderr");
    // O_APPEND keeps the output of earlier runs across a restart. If the open fails, start() goes
    // on without redirecting descriptor 2.
    int errFd = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ProcessSpec job;
    job.program = program();
    job.args = {"-I" + std::to_string(interrupt_)};
    job.args.insert(job.args.end(), extraArgs_.begin(), extraArgs_.end());
    job.env = {{"NODEWEAVER_DIR", dir_}, {"GBNET_CONFIG", ""}};
    job.workDir = tmp_.path();
    if (errFd >= 0) job.fds = {{2, errFd}};
    try {
        proc_ = std::make_unique<Process>(job);
    } catch (const std::exception& e) {
        if (errFd >= 0) ::close(errFd);
        return ::testing::AssertionFailure() << e.what();
    }
    if (errFd >= 0) ::close(errFd);
    const std::string sock = socketPath();
    // Watching for the exit too ends the wait early when the program dies at startup; ok is then
    // true, hence the second exited() check.
    bool ok = waitUntil([&] { return fileExists(sock) || proc_->exited(); }, timeout);
    if (ok && !proc_->exited()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "nodeweaver did not come up (" << (ok ? "it ended" : "time-out")
                                         << ", socket " << sock << "); stderr:\n"
                                         << stderrText();
}

bool Nodeweaver::stop(Millis timeout) {
    // Nothing to stop counts as success, so restart() also works as a first start.
    if (!proc_) return true;
    proc_->signal(SIGTERM);
    bool ended = proc_->waitForExit(timeout) != kTimedOut;
    proc_.reset();  // reaps it (kills it first when it ignored SIGTERM)
    return ended;
}

::testing::AssertionResult Nodeweaver::restart(Millis timeout) {
    if (!stop(timeout)) return ::testing::AssertionFailure() << "nodeweaver ignored SIGTERM";
    return start(timeout);
}

}  // namespace gbe2e
