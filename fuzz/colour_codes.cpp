// The colour-code language ("@" codes, "~", line ends) as printCoded runs it: the first
// byte picks the graphics mode and mono, the rest is the text.
#include <string>

#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/session/session.h"
#include "door/store/store_internal.h"
#include "door/terminal/output.h"
#include "fuzz/support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::resetDoor();
    toggles().setGraphics(data[0] & 3);
    if (data[0] & 4) toggles().setMono(true);
    toggles().setPromptMode((data[0] >> 3) & 3);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::guarded([&] {
        printCodedText(text.c_str());
        printCoded("%s", text.c_str());
        for (char c : text) showChar(uint8_t(c), uint8_t(data[0] >> 5));
    });
    fuzz::closeDoor();
    return 0;
}
