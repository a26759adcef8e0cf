// What the session's own files share: the local screen and the caller's character set.
#pragma once

namespace door::session {

// The sysop's terminal, when the options and GBNET_CONSOLE give one; else the door is headless
// and its local screen goes to the mirror file.
void attachLocalTerminal(int argc, char** argv);
bool localScreenHeadless();
// Whether the caller's line may be the standard input/output.
bool stdioMayBeCaller(int argc, char** argv);
void openMirror(bool final);
void closeMirror();
// The terminal given back, showing what the local screen showed last.
void leaveScreenOnTerminal();
// No mirror file, no hook, not headless (a new session).
void resetLocalScreen();

// UTF-8 or CP437 for the caller, as the options say or the terminal answers.
void chooseCallerCharset();
// The terminal was asked and never answered (the caller has CP437): the welcome says how to switch.
bool charsetHintDue();
void resetCharsetProbe();

}  // namespace door::session
