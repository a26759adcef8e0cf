// Display files: the .ANS or .ASC form by the caller's graphics, shown a screenful at a time.
#include "door/terminal/display.h"

#include <cerrno>
#include <cstdio>

#include "door/base/config.h"
#include "door/terminal/codec.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/terminal_hooks.h"
#include "platform/clock.h"
#include "platform/dosfile.h"

namespace door::terminal {

namespace {

constexpr size_t DISPLAY_BLOCK_SIZE = 80;
constexpr int PATH_SIZE = PATH_FIELD + 32;

// The Continue prompt after a screenful; true when the caller wants the rest.
bool askContinue() {
    const uint8_t colour = currentColour();
    printCoded("~@FContinue (@EY@F/n)? @D");
    waitForKey();
    const ChatEvent event = hooks().readKey ? hooks().readKey() : ChatEvent{};
    const bool stop = upperLetter(event.code) == 'N';
    printCoded("%s\n", stop ? "No" : "Yes");
    setColour(colour);
    return !stop;
}

}  // namespace

int showDisplayFile(const char* baseName) {
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s%s.ASC", config().exePath, baseName);
    if (callerCodec().ansiFiles) {
        char ansi[PATH_SIZE];
        snprintf(ansi, sizeof ansi, "%s%s.ANS", config().exePath, baseName);
        if (dosExists(ansi)) snprintf(path, sizeof path, "%s", ansi);
    }
    const DosHandle held(dosOpen(path, DOS_READ | DOS_DENY_NONE));
    const int file = held.get();
    if (!held.open()) {
        printLocal("*** unable to open -%s-", path);
        return 0;
    }
    // Lines per screenful: the screen less the status lines and the prompt's own line.
    // A screenful is the caller's when the BBS or the terminal told its height.
    const int rows = config().callerRows != 0 ? config().callerRows : config().screenHeight;
    const int pageLines = rows - 3;
    int result = 1;
    int lines = 0;
    bool stopped = false;
    uint8_t block[DISPLAY_BLOCK_SIZE];
    while (!stopped) {
        errno = 0;
        const long got = dosRead(file, block, sizeof block);
        if (got < 0) {
            const int error = errno != 0 ? errno : dosLastError();
            printLocal("Error #%d reading %s...", error, path);
            result = 0;
            break;
        }
        if (got == 0) break;
        for (long i = 0; i < got && !stopped; ++i) {
            showFileByte(block[i]);
            if (block[i] != 0x0A) continue;
            if (++lines == pageLines) {
                stopped = !askContinue();
                lines = 0;
            }
        }
    }
    return result;
}

}  // namespace door::terminal
