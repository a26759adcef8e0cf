// The terminal's hooks, installed by the session at start-up.
#include "door/terminal/terminal_hooks.h"

namespace door::terminal {

namespace {
Hooks installed;
}  // namespace

void installHooks(const Hooks& hooks) { installed = hooks; }
const Hooks& hooks() { return installed; }

}  // namespace door::terminal
