// The telnet reader and writer of a DOOR32.SYS socket line: whatever a client sends, split at
// every length the input's first byte chooses, keeps within its buffers, and data written out
// reads back as it went in.
#include <cstdlib>
#include <cstring>

#include "platform/line_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = 1 + data[0] % 64;
    LineHandle::Telnet state;
    uint8_t out[64];
    uint8_t reply[256];
    for (size_t at = 1; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        size_t replyLength = 0;
        const size_t got = telnetDecode(state, data + at, n, out, reply, sizeof reply, replyLength);
        if (got > n || replyLength > sizeof reply) abort();
        if (state.subLength > sizeof state.sub) abort();
    }
    // Encoding doubles 0xFF; decoding the encoded data in binary mode gives the data back.
    uint8_t encoded[2 * 256];
    const size_t plain = size - 1 < 256 ? size - 1 : 256;
    const size_t length = telnetEncode(data + 1, plain, encoded);
    if (length > 2 * plain) abort();
    LineHandle::Telnet binary;
    binary.binaryIn = true;
    uint8_t back[2 * 256];
    uint8_t ignored[256];
    size_t ignoredLength = 0;
    const size_t got = telnetDecode(binary, encoded, length, back, ignored, sizeof ignored, ignoredLength);
    // CR is the one data byte the reader may fold (CR NUL, CR LF): compare only without it.
    if (std::memchr(data + 1, '\r', plain) == nullptr &&
        (got != plain || std::memcmp(back, data + 1, plain) != 0))
        abort();
    return 0;
}
