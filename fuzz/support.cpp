#include "fuzz/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "door/actions/actions.h"
#include "door/bbs/nodeinfo.h"
#include "door/commands/parser.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/console/logs.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/input_internal.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "platform/keyboard.h"

namespace fuzz {

namespace {

int keyRead = -1;

void discard(uint8_t, void*) {}

// Kept apart from dir()'s string, which may already be destroyed when exit handlers run.
char madeDir[64];

void removeDir() {
    std::error_code ignored;
    std::filesystem::remove_all(madeDir, ignored);
}

}  // namespace

const std::string& dir() {
    static const std::string made = [] {
        char pattern[] = "/tmp/gbnet-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        snprintf(madeDir, sizeof madeDir, "%s", pattern);
        atexit(removeDir);  // libFuzzer ends a bounded run with exit()
        return std::string(pattern) + "/";
    }();
    return made;
}

std::string path(const char* name) { return dir() + name; }

void writeInput(const char* name, const uint8_t* data, size_t size) {
    int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && mkdir(madeDir, 0700) == 0) {
        // Something outside removed the directory: the run goes on in a new one.
        fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        perror(path(name).c_str());
        abort();
    }
    for (size_t at = 0; at < size;) {
        ssize_t n = write(fd, data + at, size - at);
        if (n <= 0) abort();
        at += size_t(n);
    }
    close(fd);
}

void removeFile(const char* name) { unlink(path(name).c_str()); }

void resetDoor() {
    consoleReset();
    consoleSetSink(discard, nullptr);
    signalsClear();
    door::session::resetDoorState();
    door::Config& config = door::startupConfig();
    snprintf(config.nodePath, sizeof config.nodePath, "%s", dir().c_str());
    snprintf(config.exePath, sizeof config.exePath, "%s", dir().c_str());
    snprintf(config.semaphorePath, sizeof config.semaphorePath, "%s", dir().c_str());
    snprintf(config.dropFilePath, sizeof config.dropFilePath, "%s", dir().c_str());
    config.node = 2;
    door::terminal::inputState().lastStatusDraw = nowSeconds() + 24 * 3600;  // no status lines mid-run
    door::store::setOwnName("JOHN");
    door::store::setOwnNode(2);

    // Answers for every kind of prompt: a key for the one-key questions, a non-empty line
    // for the others. The input then ends, which ends a run that asks for more.
    keyboardDetach();
    if (keyRead >= 0) close(keyRead);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) abort();
    keyRead = fds[0];
    std::string keys;
    for (int i = 0; i < 256; ++i) keys += "RMY\r";
    if (write(fds[1], keys.data(), keys.size()) != ssize_t(keys.size())) abort();
    close(fds[1]);
    if (!keyboardAttach(keyRead)) abort();
}

bool openShared() { return door::store::openSharedFiles(); }

void closeDoor() {
    door::store::closeSharedFiles();
    door::bbs::closeNodeInfo();
    door::profile::freeQuestionnaire();
    door::actions::freeActionTable();
    keyboardDetach();
    consoleSetSink(nullptr, nullptr);
}

void guarded(const std::function<void()>& run) {
    try {
        run();
    } catch (const door::DoorExit&) {
    } catch (const door::SessionExit&) {}
}

}  // namespace fuzz
