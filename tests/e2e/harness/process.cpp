/*
 * Starts a child with prepared arguments, environment and descriptors, and follows it until it is
 * reaped. The constructor does all preparation before fork, then waits on a close-on-exec pipe
 * that delivers either end of file (exec worked) or the child's errno, which becomes an exception.
 * exited() only looks at the ended child and leaves it a zombie; the destructor does the reaping.
 * That keeps pid_ valid for signal() and kill() during the whole life of the object.
 */
#include "tests/e2e/harness/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace gbe2e {
namespace {

// Accepts "NAME=value" as well as a bare name. With the pattern "GBNET_COM*" the first 9
// characters are compared, so "GBNET_COM1=x" matches and the shorter "GBNET" does not.
bool nameMatches(const std::string& entry, const std::string& pattern) {
    std::string name = entry.substr(0, entry.find('='));
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return name == pattern;
}

std::vector<std::string> buildEnv(const ProcessSpec& job) {
    std::vector<std::string> env;
    if (job.inheritEnv)
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& pattern : job.unsetEnv)
        std::erase_if(env, [&](const std::string& e) { return nameMatches(e, pattern); });
    for (const auto& entry : job.env) {
        const std::string& name = entry.first;
        // Removing the name first leaves one entry for it, so a value set here replaces the
        // inherited one and a later duplicate in job.env wins.
        std::erase_if(env, [&](const std::string& e) { return nameMatches(e, name); });
        env.push_back(name + "=" + entry.second);
    }
    return env;
}

void closeRange(int from, int to) {  // inclusive; to may be INT_MAX
    if (from > to) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
    // Fallback when the close_range call fails: the loop ends at the soft descriptor limit, or at
    // 65536 when that is higher or unknown, so INT_MAX does not mean two billion calls.
    struct rlimit rl {};
    int limit =
        (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536) ? static_cast<int>(rl.rlim_cur) : 65536;
    for (int fd = from; fd <= std::min(to, limit); ++fd) ::close(fd);
}

[[noreturn]] void childFail(int errfd) {
    // Saved before write() can change it. _exit() then skips the exit handlers and stdio buffers
    // copied from the test process.
    int e = errno;
    ssize_t ignored = ::write(errfd, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

Process::Process(const ProcessSpec& job) {
    // Everything the child needs is built before fork: after it only system calls run.
    std::vector<std::string> argStore;
    argStore.push_back(job.argv0.empty() ? job.program : job.argv0);
    argStore.insert(argStore.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv;
    // These pointers lead into argStore's strings, so argStore must not change until execve; the
    // same holds for envStore below.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = buildEnv(job);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::pair<int, int>> fds = job.fds;
    auto mapped = [&](int child) {
        return std::any_of(fds.begin(), fds.end(), [&](auto& m) { return m.first == child; });
    };
    int devnull = -1;
    if (!mapped(0) || !mapped(1)) {
        // When this open fails, -1 enters the table, the child's fcntl fails on it, and the
        // constructor throws with that error.
        devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (!mapped(0)) fds.push_back({0, devnull});
        if (!mapped(1)) fds.push_back({1, devnull});
    }
    if (!mapped(2)) fds.push_back({2, 2});
    int maxTarget = 2;
    for (auto& m : fds) maxTarget = std::max(maxTarget, m.first);
    std::vector<int> targets;
    for (auto& m : fds) targets.push_back(m.first);
    std::sort(targets.begin(), targets.end());

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (devnull >= 0) ::close(devnull);
        throw std::runtime_error(std::string("fork: ") + std::strerror(e));
    }
    if (pid == 0) {
        // Must come before TIOCSCTTY below, which only a session leader may use, and makes pid_ a
        // group id that kill() can address.
        if (job.newSession) ::setsid();
        if (job.dieWithTest) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
        }
        // The error pipe moves above every target; every source is copied above it, so mapping
        // one descriptor onto another's number cannot lose a source.
        int errfd = ::fcntl(errPipe[1], F_DUPFD_CLOEXEC, maxTarget + 1);
        if (errfd < 0) childFail(errPipe[1]);
        int base = errfd + 1;
        std::vector<int> copies;
        copies.reserve(fds.size());
        for (auto& m : fds) {
            // Example: for {0,5} and {1,0}, a direct dup2(5, 0) would overwrite the 0 that child
            // fd 1 still has to get. dup2 from these copies also clears close-on-exec on the
            // targets.
            int c = ::fcntl(m.second, F_DUPFD_CLOEXEC, base);
            if (c < 0) childFail(errfd);
            copies.push_back(c);
        }
        for (size_t i = 0; i < fds.size(); ++i)
            if (::dup2(copies[i], fds[i].first) < 0) childFail(errfd);
        // Close everything that is neither a target nor the error pipe (copies included).
        int from = 0;
        // Closes the gaps between sorted targets. For 0, 1, 2, 5 it closes 3-4 and leaves from at
        // 6; neighbouring or repeated targets give an empty range.
        for (int t : targets) {
            closeRange(std::max(from, 3), t - 1);
            from = t + 1;
        }
        closeRange(std::max(from, 3), errfd - 1);
        closeRange(errfd + 1, INT_MAX);
        if (job.controllingTerminal >= 0 && ::ioctl(job.controllingTerminal, TIOCSCTTY, 0) != 0)
            childFail(errfd);
        // Runs before execve, so a relative job.program is looked up from workDir.
        if (!job.workDir.empty() && ::chdir(job.workDir.c_str()) != 0) childFail(errfd);
        // The signal mask and ignored signals survive exec, so both are reset here, or the program
        // would inherit the test's settings.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT, SIGTTOU, SIGTTIN})
            ::signal(s, SIG_DFL);
        ::execve(job.program.c_str(), argv.data(), envp.data());
        childFail(errfd);
    }

    ::close(errPipe[1]);
    if (devnull >= 0) ::close(devnull);
    pid_ = pid;
    session_ = job.newSession;
    int childErrno = 0;
    ssize_t n;
    do n = ::read(errPipe[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    // The destructor does not run when a constructor throws, so the failed child has to be reaped
    // here.
    if (n > 0) {
        ::waitpid(pid_, nullptr, 0);
        reaped_ = ended_ = true;
        throw std::runtime_error("cannot start " + job.program + ": " + std::strerror(childErrno));
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
    // Also runs for a child that has already ended, since members of its group may still live. The
    // kill comes before waitpid, which frees the pid.
    if (!reaped_) {
        kill();
        ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool Process::exited() {
    if (ended_) return true;
    // WNOWAIT: the child stays a zombie until the destructor, so its pid and process group id
    // cannot be reused while this object may still signal them.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG waitid also returns 0 when nothing has ended; si_pid is then still 0.
    if (info.si_pid != pid_) return false;
    ended_ = true;
    if (info.si_code == CLD_EXITED) {
        exitCode_ = info.si_status;
    } else {
        // A child ended by SIGKILL (9) gives 137; termSignal() tells this from a program that
        // itself exits with 137.
        termSignal_ = info.si_status;
        exitCode_ = 128 + info.si_status;
    }
    return true;
}

int Process::waitForExit(Millis timeout) {
    if (!waitUntil([this] { return exited(); }, timeout, {pidfd_})) return kTimedOut;
    return exitCode_;
}

void Process::signal(int sig) {
    if (!ended_ && !exited()) ::kill(pid_, sig);
}

void Process::kill() {
    if (reaped_) return;
    // The leader is not reaped yet, so its group id still belongs to it.
    if (session_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

}  // namespace gbe2e
