/*
 * Runs the user's command interpreter on the door's own console and waits for it to end. Console
 * and keyboard are suspended before the fork and resumed in reverse order afterwards, also when
 * the fork fails. The result is the shell's exit code, or -1 when none was obtained.
 */
#include "platform/shell.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/syscalls.h"

namespace {

void setHandler(int sig, void (*fn)(int), struct sigaction* old) {
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sysCalls().sigaction(sig, &sa, old);
}

}  // namespace

int runShell() {
    if (!consoleAttached() || !keyboardAttached() || keyboardFd() < 0) return -1;
    const char* shell = getenv("COMSPEC");
    if (shell == nullptr || *shell == '\0') shell = getenv("SHELL");
    // No interpreter named: nothing to run, as with a missing COMSPEC on DOS.
    if (shell == nullptr || *shell == '\0') return -1;

    consoleSuspend();
    keyboardSuspend();
    int in = keyboardFd(), out = consoleFd();

    // As system() does: the door ignores the terminal's interrupt keys while the shell runs.
    struct sigaction oldInt = {}, oldQuit = {};
    setHandler(SIGINT, SIG_IGN, &oldInt);
    setHandler(SIGQUIT, SIG_IGN, &oldQuit);

    int status = -1;
    pid_t pid = sysCalls().fork();
    if (pid == 0) {
        // Ignored signals stay ignored across exec, so without this reset the shell would inherit
        // the SIG_IGN set above and Ctrl-C would not interrupt it.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH})
            setHandler(sig, SIG_DFL, nullptr);
        if (in != 0) sysCalls().dup2(in, 0);
        if (out != 1) sysCalls().dup2(out, 1);
        sysCalls().dup2(out, 2);
        char* const argv[] = {const_cast<char*>(shell), nullptr};
        sysCalls().execv(shell, argv);
        // Reached only when execv fails; the parent then returns 127 as the exit code.
        sysCalls().exitNow(127);
    }
    if (pid > 0) {
        int ws = 0;
        while (sysCalls().waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
        // A shell killed by a signal has no exit code and gives -1.
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }

    sysCalls().sigaction(SIGINT, &oldInt, nullptr);
    sysCalls().sigaction(SIGQUIT, &oldQuit, nullptr);
    keyboardResume();
    consoleResume();
    return pid > 0 ? status : -1;
}
