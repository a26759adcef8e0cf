// The caller's lines for actions a failed write undid.
#include "door/terminal/failures.h"

#include "door/exchange/service.h"
#include "door/terminal/output.h"

namespace door::terminal {

void tellUndone(Undone what) {
    switch (what) {
    case Undone::Line:
        // A line is not sent when it cannot be written, or when the link to the others is down.
        if (!exchange::delivering())
            tellLinkDown();
        else
            printCodedText("~@C*** Line not sent: write error.\n");
        break;
    case Undone::Page:
        printCodedText("~@C*** Page not sent: write error.\n");
        break;
    case Undone::Room:
        printCodedText("~@C*** Room not joined: write error.\n");
        break;
    case Undone::Owner:
        printCodedText("~@C*** Owner not changed: write error.\n");
        break;
    case Undone::Name:
        printCodedText("~@C*** Name not saved: write error.\n");
        break;
    case Undone::Answers:
        printCodedText("~@C*** Answers not saved: write error.\n");
        break;
    }
}

void tellLinkDown() { printCodedText("~@C--- Not sent: the link is down.\n"); }

// @ takes one character, so C is the colour (67 - 55 = 12) and the text starts at "A name".
void tellNameRefused() { printCodedText("~@CA name cannot hold colour codes, please try again.\n"); }

}  // namespace door::terminal
