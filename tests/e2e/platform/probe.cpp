// Drives the platform layer like the door: the caller's line with the idle wait, or the SHARE test.
//   platform_probe share   exit 0 when region locking works, 1 when not
//   platform_probe echo    port 0 (GBNET_COM1): each received byte comes back upper-cased; "q" ends
//                          with "bye\r\n" (exit 0), "Q" with "exit\r\n" left queued for the exit;
//                          carrier loss exits 3, SIGTERM exits 4; reports
//                          go to standard error
//   platform_probe screen  local console and keyboard on standard output/input: "s" runs the
//                          shell (reports "shell <status>"), "x" ends (exit 0)
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/caller_line.h"
#include "platform/wait.h"
#include "platform/keyboard.h"
#include "platform/shell.h"

namespace {

int echo() {
    if (!fossilPresent()) {
        fprintf(stderr, "no fossil\n");
        return 2;
    }
    if (!openPort(0)) {
        fprintf(stderr, "cannot open port\n");
        return 2;
    }
    fprintf(stderr, "ready\n");
    for (;;) {
        waitForInput(30000, false);
        while (byteWaiting()) {
            uint8_t b = receiveByte();
            if (b == 'q') {
                sendString("bye\r\n");
                closePort();
                return 0;
            }
            if (b == 'Q') {
                sendString("exit\r\n");  // left to the flush at exit
                return 0;
            }
            sendByte(upperLetter(b));
        }
        if (carrierLost(true)) {
            fprintf(stderr, "carrier lost\n");
            return 3;
        }
        if (signalTerminate()) {
            sendString("term\r\n");
            closePort();
            return 4;
        }
    }
}

int screen() {
    if (!keyboardAttach(0) || !consoleAttach(1)) return 2;
    textattr(0x1F);
    consolePuts("screen");
    fprintf(stderr, "ready\n");
    for (;;) {
        waitForInput(30000, false);
        while (keyWaiting()) {
            uint16_t key = readKey();
            if ((key & 0xFF) == 'x') return 0;
            if ((key & 0xFF) == 's') fprintf(stderr, "shell %d\n", runShell());
        }
        if (signalTerminate()) return 4;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "share") == 0) return shareLoaded() ? 0 : 1;
    if (argc == 2 && std::strcmp(argv[1], "echo") == 0) return echo();
    if (argc == 2 && std::strcmp(argv[1], "screen") == 0) return screen();
    fprintf(stderr, "usage: platform_probe share|echo|screen\n");
    return 64;
}
