#include "platform/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/console.h"
#include "platform/keyboard.h"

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
    struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);

    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGWINCH, SIG_DFL);
        if (in != 0) dup2(in, 0);
        if (out != 1) dup2(out, 1);
        dup2(out, 2);
        execl(shell, shell, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    keyboardResume();
    consoleResume();
    return pid > 0 ? status : -1;
}
