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
#include "door/console/records.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/session/state.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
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
    session = SessionState{};
    snprintf(session.nodePath, sizeof session.nodePath, "%s", dir().c_str());
    snprintf(session.exePath, sizeof session.exePath, "%s", dir().c_str());
    snprintf(session.semaphorePath, sizeof session.semaphorePath, "%s", dir().c_str());
    snprintf(session.dropFilePath, sizeof session.dropFilePath, "%s", dir().c_str());
    session.node = 2;
    output = OutputState{};
    input = InputState{};
    input.lastStatusDraw = nowSeconds() + 24 * 3600;  // no status lines mid-run
    records = RecordsState{};
    nodes = NodeTables{};
    engine = EngineState{};
    commands = CommandState{};
    currentAlias = AliasRecord{};
    nodeInfo = NodeInfoState{};
    freeQuestionnaire();
    freeActionTable();
    resetStore();
    snprintf(store.ownNode.name, sizeof store.ownNode.name, "JOHN");
    store.ownNode.node = 2;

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

bool openShared() { return openSharedFiles(); }

void closeDoor() {
    closeSharedFiles();
    closeNodeInfo();
    freeQuestionnaire();
    freeActionTable();
    keyboardDetach();
    consoleSetSink(nullptr, nullptr);
}

void guarded(const std::function<void()>& run) {
    try {
        run();
    } catch (const DoorExit&) {
    } catch (const SessionExit&) {}
}

}  // namespace fuzz
