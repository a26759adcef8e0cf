// Pages between nodes through Remote Access's node message files NODE<n>.RA.

#include "door/bbs/paging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/base/write_failures.h"
#include "door/bbs/nodeinfo.h"
#include "door/console/logs.h"
#include "door/store/store.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/line_reader.h"

namespace door::bbs {

using namespace terminal;
using namespace store;
namespace {

constexpr int PAGE_ARGS_SIZE = 160;
constexpr int PAGE_LINE_MAX = 512;

// Another program has the file open: the sharing or lock violations of
// SHARE. A plain access-denied answer (a directory of that name, no
// permission) does not go away by waiting, so it is reported instead.
bool heldByAnother(int error) { return error == DOS_ERR_SHARING || error == DOS_ERR_LOCK; }

// Between two tries at a file someone else holds: a short pause, and the
// caller's carrier and time are still watched (pollInput may end the session).
void yieldWhileHeld() {
    platformRetryPause(20);
    pollInput();
}

// True while the open file still has a name. Opening a file and taking its
// sharing mode are two steps: in between, the receiving node may take the
// file away, show it and delete it, and a page written then would be lost.
// The receiver deletes the file before it lets go of it, so a file this
// sender holds and that still has a name is certain to be shown later.
bool stillNamed(int fd) { return handleHasName(fd); }

// Opens NODE<n>.RA for this sender alone, creating it when it is missing.
// -1 after the failure has been told.
int openForAppend(const char* path) {
    constexpr int MODE = DOS_READWRITE | DOS_EXCLUSIVE | DOS_BINARY;
    for (;;) {
        if (dosExists(path)) {
            int fd = dosOpen(path, MODE);
            if (fd >= 0 && !stillNamed(fd)) {
                dosClose(fd);
                continue;
            }
            if (fd >= 0) return fd;
            int error = dosLastError();
            if (heldByAnother(error)) {
                yieldWhileHeld();
                continue;
            }
            // Taken away by its node between the test and the open: start a new one.
            if (error == DOS_ERR_FILE_NOT_FOUND) continue;
            printLocal("*** Unable to open %s...", path);
            printCoded("@E*** Paging Error, Aborting...\n");
            return -1;
        }
        // Created only when no one else did so first: a page another sender
        // has just written into a new file must not be truncated away.
        int fd = dosCreateNew(path, MODE);
        if (fd >= 0 && !stillNamed(fd)) {
            dosClose(fd);
            continue;
        }
        if (fd >= 0) return fd;
        int error = dosLastError();
        // Another sender was first, or opened the new file before this one
        // could hold it: the file exists now and is opened as above.
        if (error == DOS_ERR_FILE_EXISTS || heldByAnother(error)) continue;
        printLocal("*** Unable to create %s...", path);
        printCoded("@E*** Paging Error, aborting...\n");
        return -1;
    }
}

// Shows one line of a node message file: Remote Access text codes become
// their words, "@" and 0x01 are dropped.
void showPageLine(const char* line) {
    const char* p = line;
    while (*p != '\0') {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0x01 || c == '@') {
            ++p;
            continue;
        }
        if (c == 0x0B) {
            ++p;
            if (*p != '\0') ++p;
            long code = 0;
            while (*p >= '0' && *p <= '9') {
                if (code < 100000) code = code * 10 + (*p - '0');
                ++p;
            }
            const char* words = code == 497 ? "*** Message from" : code == 496 ? "on node" : "";
            for (const char* w = words; *w != '\0'; ++w) showChar(uint8_t(*w), 0);
            continue;
        }
        showChar(c, 0);
        ++p;
    }
    showChar('\r', 0);
}

// Shows the claimed file and removes it. False when it cannot be opened yet
// (a sender still holds it); it is then shown at the next check.
bool showClaimedFile(const char* claimed) {
    int fd = dosOpen(claimed, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) dosClose(fd);
        }
    } closer{fd};
    printCoded("~@7");
    resetLineReader();
    char line[PAGE_LINE_MAX + 1];
    for (;;) {
        int atEnd = readLine(fd, line, PAGE_LINE_MAX);
        if (atEnd && line[0] == '\0') break;
        showPageLine(line);
        if (atEnd) break;
    }
    // Deleted while still open: a sender that opened this file meanwhile
    // finds it without a name once it holds it, and starts a new one.
    dosDelete(claimed);
    dosClose(fd);
    closer.fd = -1;
    return true;
}

}  // namespace

void pageClaimPath(char* path, std::size_t size) {
    std::snprintf(path, size, "%sGBNT!PAG.%u", config().semaphorePath, unsigned(config().node));
}

void formatPage(char* out, std::size_t size, const char* sender, int senderNode, const char* message) {
    std::snprintf(out, size, "\x0B]497 %s \x0B]496 %d\r\n*** is paging you from Gabblenet!\r\n: %s\n\r\x01",
                  sender, senderNode, message);
}

void pageCommand() {
    char args[PAGE_ARGS_SIZE];
    std::snprintf(args, sizeof args, "%s", nextWordPosition());
    setNextWordPosition(args);

    const char* rest = args;
    while (*rest == ' ') ++rest;
    if (*rest == '\0') {
        listUsersOnline();
        printCoded("\n@CPage Which Node# @E[1-%d] @C(ENTER aborts) : @7", int(nodeInfo().highestListedNode));
        editLine(args, 2, true);
        setNextWordPosition(args);
    }

    char* word = nextWord(args);
    long node = std::atol(word);
    if (node == 0) {
        printCoded("~@BAborted...\n");
        return;
    }
    if (config().withoutRa && !nodeInDoor(int(node))) {
        // Without Remote Access the door reaches only its own callers.
        printCoded("~@BNode @3%ld @Bhas no caller in Gabblenet!, it cannot be paged.\n", node);
        return;
    }
    if (!config().withoutRa && (node < 1 || node > long(nodeInfo().highestListedNode))) {
        printCoded("~@BOnly nodes @31 @Bto @3%d @Bcan be paged, aborted...\n",
                   int(nodeInfo().highestListedNode));
        return;
    }

    char message[PAGE_ARGS_SIZE];
    std::snprintf(message, sizeof message, "%s", nextWordPosition());
    if (message[0] == '\0') {
        printCoded("\n@BPlease enter the message you wish to send or press ENTER to abort.\n: ");
        editLine(message, 70, false);
    }
    if (message[0] == '\0') return;
    sendPage(int(node), message);
}

void sendPage(int node, const char* message) {
    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%sNODE%d.RA", config().semaphorePath, node);
    int fd = openForAppend(path);
    if (fd < 0) return;

    char page[PAGE_ARGS_SIZE * 2 + 128];
    // The name must not start lines of its own in the page file.
    formatPage(page, sizeof page, ShownName(store::ownNode().name).text(), int(store::ownNode().node),
               message);
    const bool written = dosSeek(fd, 0, SEEK_END) >= 0 && dosWriteAll(fd, page, std::strlen(page));
    const int error = dosLastError();
    dosClose(fd);
    if (failureToReport(WritePath::PageFile, written)) {
        char text[PATH_FIELD + 48];
        std::snprintf(text, sizeof text, "Unable to write %s (%d)...", path, error);
        console::reportWriteFailure(text);
    }
    if (!written) {
        tellUndone(Undone::Page);
        return;
    }
    printCoded("~@DSent.\n");
}

void checkPages() {
    if (nodeInfo().pageFilePath[0] == '\0') return;
    char claimed[PATH_FIELD + 16];
    pageClaimPath(claimed, sizeof claimed);
    if (dosExists(claimed) || dosExists(nodeInfo().pageFilePath)) showPageFile();
}

void showPageFile() {
    // The file is first renamed to a name of this node's own, so that a page
    // written while it is shown starts a new NODE<n>.RA instead of being
    // deleted unseen; Remote Access's own file keeps its name and format.
    char claimed[PATH_FIELD + 16];
    pageClaimPath(claimed, sizeof claimed);
    if (!dosExists(claimed)) {
        if (nodeInfo().pageFilePath[0] == '\0') return;
        if (dosRename(nodeInfo().pageFilePath, claimed) != 0) return;
    }
    showClaimedFile(claimed);
}

}  // namespace door::bbs
