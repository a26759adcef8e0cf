/*
 * Runs a program in a forked child whose standard streams are files in a scratch directory, then
 * turns its wait status and those files into a RunResult. Everything that allocates, such as the
 * environment strings and pointer arrays, is built before the fork, so the child makes only system
 * calls on its way to execve. The parent polls until the child ends or the deadline passes, and
 * reads the output files only after reaping it.
 */
#include "tests/e2e/tools/tool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable string;
    // afterwards it holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "gbnet-tools-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal instead of throwing, which inside a
    // destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path programPath(const std::string& name) { return fs::path(GBNET_BIN_DIR) / name; }

std::string readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// The "=" at the end of each name makes the prefix test an exact name match: "G_NODE=/x" is
// dropped, while "G_NODES=/x" is kept.
bool isDirectoryVariable(const char* entry) {
    static const char* const names[] = {"G!NODE=", "G!EXE=", "G_NODE=", "G_EXE=", "GBNET_CONFIG="};
    for (const char* name : names) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    }
    return false;
}

}  // namespace

RunResult runTool(const fs::path& program, const fs::path& cwd, const EnvVars& vars,
                  const std::optional<std::string>& stdinData, std::optional<unsigned long> fileSizeLimit) {
    // Standard input and output go through files beside the working directory,
    // so the tool never sees them in its own directory and nothing can block.
    TempDir io;
    const fs::path inPath = io / "stdin";
    const fs::path outPath = io / "stdout";
    const fs::path errPath = io / "stderr";
    writeFileBytes(inPath, stdinData.value_or(""));

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!isDirectoryVariable(*e)) envStrings.emplace_back(*e);
    }
    // No configuration file unless the test gives one: never the machine's.
    if (std::none_of(vars.begin(), vars.end(), [](const auto& v) { return v.first == "GBNET_CONFIG"; }))
        envStrings.emplace_back("GBNET_CONFIG=");
    for (const auto& [name, value] : vars) envStrings.push_back(name + "=" + value);
    // Pointers are taken only once envStrings is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // execve runs after chdir, so a relative program path is looked up from cwd and not from the
    // caller's directory.
    std::string programText = program.string();
    char* argv[] = {programText.data(), nullptr};

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open(inPath.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 126 means the child could not be set up and 127 that execve failed; the parent
        // reports both like a tool's own exit code. _exit keeps the child from running the
        // parent's exit handlers or flushing its copied stdio buffers.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        // Both the limit and the ignored signal survive execve, so they reach the tool. They also
        // cover the captured stdout and stderr files.
        if (fileSizeLimit) {
            const struct rlimit limit = {*fileSizeLimit, *fileSizeLimit};
            if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execve(programText.c_str(), argv, envp.data());
        ::_exit(127);
    }

    // A generous limit only keeps a broken tool from hanging the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // A result of 0 means the child is still running; an interrupted call is simply tried
        // again after the sleep.
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    RunResult result;
    // A tool that exits with 3 gives 3; one ended by a signal, including the SIGKILL at the
    // deadline, gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFileBytes(outPath);
    result.err = readFileBytes(errPath);
    return result;
}
