// The key decoder of the local keyboard: pairs of bytes, a byte to feed and a step of the
// clock (so lone ESCs time out in between), in UTF-8 mode or not.
#include <cstdlib>

#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    KeyDecoder decoder;
    decoder.setUtf8(data[0] & 1);
    uint64_t now = 1000;
    for (size_t i = 1; i + 1 < size; i += 2) {
        if (decoder.room() == 0) {
            while (decoder.hasKey()) decoder.takeKey();
        }
        decoder.feed(data[i], now);
        now += data[i + 1] & 0x3F;
        decoder.tick(now);
        if (decoder.msUntilTimeout(now) > KeyDecoder::ESC_TIMEOUT_MS) abort();
        if (data[i + 1] & 0x80) {
            while (decoder.hasKey()) decoder.takeKey();
        }
    }
    decoder.tick(now + 1000);
    while (decoder.hasKey()) decoder.takeKey();
    if (decoder.takeKey() != 0) abort();
    return 0;
}
