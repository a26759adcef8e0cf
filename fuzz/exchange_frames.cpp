// The frames nodeweaver reads: chunks of the input, each a connection number and a length
// byte before its bytes, arrive on up to eight connections of one service. What comes back
// must be whole frames of the service's own types.
#include <cstdlib>

#include "nodeweaver/server.h"
#include "platform/exchange_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serverFeedReset();
    for (size_t at = 0; at + 2 <= size;) {
        const unsigned id = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        std::vector<uint8_t> sent = serverFeed(id, data + at, length);
        at += length;
        if (sent.size() % EXCHANGE_FRAME_SIZE != 0) abort();
        for (size_t f = 0; f < sent.size(); f += EXCHANGE_FRAME_SIZE) {
            const uint8_t type = sent[f];
            if (type != FRAME_EVENT && type != FRAME_INFO_REPLY && type != FRAME_REGISTER_REPLY &&
                type != FRAME_NODE_GONE)
                abort();
        }
    }
    serverFeedReset();
    return 0;
}
