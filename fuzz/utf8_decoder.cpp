// The UTF-8 caller's input: any byte sequence (broken, overlong, cut off) is read as CP437 keys or
// nothing, within the decoder's own state, and leaves it ready for the next plain byte.
#include <cstdlib>

#include "door/base/toggles.h"
#include "door/terminal/codec.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CallerCodec& codec = codecFor(GRAPHICS_ANSI, true);
    for (size_t i = 0; i < size; ++i) {
        uint8_t key = 0;
        if (!codec.decode(data[i], key)) continue;
        // A multi-byte character gives one key; its bytes never come out one by one.
        if (data[i] >= 0x80 && data[i] < 0xC0 && key == data[i]) abort();
    }
    // A sequence cut off at the end leaves the decoder ready for the next caller's byte.
    uint8_t key = 0;
    if (codec.decode('a', key) && key != 'a' && key != 0x20) abort();
    return 0;
}
