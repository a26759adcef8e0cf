// What the link leaves for the doors: a remote list file of any content, and any slot text read as
// a remote text. Both are read within their bounds, and a list read back from its own writing is
// the same list.
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/remote_list.h"
#include "common/remote_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RemoteList list;
    if (parseRemoteList(text, list)) {
        if (list.entries.size() > REMOTE_LIST_MAX) std::abort();
        RemoteList again;
        if (!parseRemoteList(formatRemoteList(list), again) || again.up != list.up || again.entries != list.entries)
            std::abort();
    }
    RemoteText remote;
    if (decodeRemoteText(text.data(), size, remote)) {
        for (const char* field : {remote.name, remote.board, remote.text})
            for (const char* p = field; *p; ++p)
                if (static_cast<unsigned char>(*p) < 0x20) std::abort();
    }
    return 0;
}
