// What the caller is told about what he sent himself.
#include "door/shown/own_texts.h"

#include "door/terminal/output.h"

namespace door::shown {

void tellStillMuted() { terminal::printCodedText("~@C*** You are muted: nobody hears what you say.\n"); }

void tellSlowDown() { terminal::printCodedText("~@C*** Slow down: your last lines were not sent.\n"); }

}  // namespace door::shown
