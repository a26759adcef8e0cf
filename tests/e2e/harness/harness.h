// End-to-end test harness: runs the real programs as processes, with callers and sysops on
// pseudo-terminals rendered by libvterm, real files in a temporary directory and a real
// nodeweaver. Include this header; link gb_e2e_harness (it brings GTest and libvterm).
//
//   TempDir          fresh directory per test, removed afterwards (GBNET_KEEP_TMP=1 keeps it);
//                    socketDir(): its sockets' directory, short enough for a socket's path
//   Door             starts GBNET! for a remote caller (startRemote), a local one (startLocal),
//                    as a BBS of today does (startBbs: pty, only the BBS's arguments, no
//                    GBNET_CONSOLE) or for a Debian telnet client on a loopback socket the door
//                    inherits (startTelnet; DOOR32.SYS comm type 2, handle kTelnetSocketFd)
//                    in its temp dir: G_NODE = G_EXE = dir + "/", NODEWEAVER_DIR = dir.socketDir();
//                    caller() is the chat user's terminal, sysop() the local screen;
//                    waitForExit() gives the exit code. On a failed test it prints the door's
//                    stderr and screens.
//   Terminal         type(keys), typeLine(text); waits (false with a screen dump on time-out,
//                    default 10 s, GBNET_E2E_WAIT_MS to change it):
//                      waitForText(text)   printed text after the last match (ordered, moves on)
//                      waitForScreen(text) the visible screen shows it now
//                      waitForRaw(bytes)   exact bytes after the last raw match
//                    raw(), printed(), screen(), hangUp()
//   key::            F1..F10, AltT, AltJ, AltX, Enter, Backspace, Del... as an xterm sends them
//   Screen           libvterm 80 x rows: row(r) (CP437 bytes; r < 0 from the bottom), text(),
//                    find(), cell(r, c) .fg/.bg/.blink/.attr() as PC colours, cursor();
//                    Emulation::Avatar puts the AVATAR/0 filter in front
//   Nodeweaver       start() with -I<n>, waits for <socketDir>/int-<hex>; stop(), restart();
//                    GTEST_SKIP() when !Nodeweaver::available()
//   Process          any program: args, environment (inherit + overrides + removals), work dir,
//                    descriptors, controlling tty; waitForExit, signal; killed on destruction
//   Pty              a raw pseudo-terminal pair for direct use
//   fixtures.h       writeUseron, writeDoorSys, writeDorinfo, writeDisplayFile (CR LF),
//                    writeBbsDropFiles (door32.sys, door.sys, dorinfo1.def, chain.txt, lower case),
//                    raPage / writeNodeRa, writeFile / readFile / crlf
//   records.h        readNodeTable, readRooms, readLineFile, activeNode, findRoom; encoders and
//                    writers of the same records to prepare shared files
//
// Example (a first-time caller is interviewed before the chat starts):
//
//   #include "tests/e2e/harness/harness.h"
//   using namespace gbe2e;
//
//   TEST(Session, RemoteCallerSaysGoodbye) {
//     Door door;
//     writeUseron(door.file("USERON.BBS"), {{2, {.name = "John Smith"}}});
//     door.config.sysopConsole = true;
//     door.startRemote({"N2", "P1", "A1", "T20"});
//     Terminal& caller = door.caller();
//     ASSERT_TRUE(caller.waitForText("(R/A) [A] :"));
//     caller.type("R");
//     ASSERT_TRUE(caller.waitForText("(M/F)?"));
//     caller.type("M");
//     ASSERT_TRUE(caller.waitForText(" minutes."));  // 20, or 19 once a second has passed
//     door.sysop().type(key::F2);
//     EXPECT_TRUE(door.sysop().waitForScreen("Name: JOHN SMITH"));
//     caller.typeLine("/BYE");
//     EXPECT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
//     auto at = caller.screen().find("Thank");
//     ASSERT_TRUE(at);
//     EXPECT_EQ(caller.screen().cell(at->row, at->col).fg, 15);  // "@F": white
//     EXPECT_EQ(door.waitForExit(), 15);
//     EXPECT_FALSE(activeNode(door.file("GBNT!USR.GBD"), 2));
//   }
//
// An AVATAR caller (A2, A3): door.config.callerEmulation = Emulation::Avatar before starting.
// Several nodes share one directory and one nodeweaver:
//
//   TempDir dir;
//   Nodeweaver nw(dir);
//   ASSERT_TRUE(nw.start());
//   Door ann(dir), bob(dir);
//   ann.startLocal({"&ANN_LEE", "N1"});
//   ...                                     // interview, as above, with waitForScreen
//   bob.startLocal({"&BOB_RAY", "N2"});
//   ...
//   ASSERT_TRUE(ann.caller().waitForScreen("BOB RAY"));
//
// Notes.
// - The caller's line is raw from the start (a BBS hands it over so); the local terminal starts
//   cooked like an xterm, so type there only after the door has shown something.
// - The door repaints the local console (cursor moves between changed cells), so its printed()
//   text comes in pieces: on the local screen use waitForScreen, on the caller's line
//   waitForText.
// - Every wait reads all terminals of the test, so no program blocks on a full terminal while
//   the test waits elsewhere.
// - A failed test prints each Door's stderr (file .door-stderr-* in its directory) and screens,
//   and the nodeweaver's stderr.
#pragma once

#include "tests/e2e/harness/door.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/nodeweaver.h"
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/pty.h"
#include "tests/e2e/harness/record_readers.h"
#include "tests/e2e/harness/screen.h"
#include "tests/e2e/harness/temp_dir.h"
#include "tests/e2e/harness/terminal.h"
#include "tests/e2e/harness/wait.h"
