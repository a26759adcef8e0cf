/*
 * Turns a list of remote callers into text and back. The head line carries the state and a node
 * above 0, and each entry becomes a line of three tab-separated fields. Writing and reading pass
 * the fields through the same filter, so a tab or line feed inside a name cannot split a line.
 */
#include "common/remote_list.h"

#include <string>

namespace {

constexpr size_t FIELD_MAX = 40;
constexpr std::string_view HEAD_UP = "GBNET-LINK UP";
constexpr std::string_view HEAD_DOWN = "GBNET-LINK DOWN";

std::string field(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        // Dropped bytes do not count towards the bound: 45 letters with tabs among them give the
        // first 40 letters.
        if (out.size() == FIELD_MAX) break;
        out += c;
    }
    return out;
}

}  // namespace

std::string formatRemoteList(const RemoteList& list) {
    std::string out(list.up ? HEAD_UP : HEAD_DOWN);
    if (list.node > 0) {
        out += ' ';
        out += std::to_string(list.node);
    }
    out += '\n';
    for (const RemoteEntry& e : list.entries) {
        out += field(e.room);
        out += '\t';
        out += field(e.name);
        out += '\t';
        out += field(e.board);
        out += '\n';
    }
    return out;
}

bool parseRemoteList(std::string_view text, RemoteList& list) {
    // A refused text leaves no entries behind, though node may already be set when the state is
    // unknown.
    list = RemoteList{};
    size_t end = text.find('\n');
    std::string_view head = text.substr(0, end);
    if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
    // The node after the state, when given.
    if (const size_t blank = head.rfind(' '); blank != std::string_view::npos && blank + 1 < head.size() &&
                                              head[blank + 1] >= '1' && head[blank + 1] <= '9') {
        int node = 0;
        for (char c : head.substr(blank + 1)) {
            // Testing node before it grows stops a long run of digits before it can overflow; 256
            // gets through the loop and fails after it.
            if (c < '0' || c > '9' || node > 255) return false;
            node = node * 10 + (c - '0');
        }
        if (node > 255) return false;
        list.node = node;
        head = head.substr(0, blank);
    }
    if (head == HEAD_UP)
        list.up = true;
    else if (head != HEAD_DOWN)
        return false;
    // end is npos once a line had no line feed, so an unterminated last line is still read and
    // then the loop stops.
    while (end != std::string_view::npos && list.entries.size() < REMOTE_LIST_MAX) {
        text.remove_prefix(end + 1);
        end = text.find('\n');
        std::string_view line = text.substr(0, end);
        const size_t a = line.find('\t');
        const size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
        // Fewer than two tabs skips the line; a third tab, or a CR at the end, falls into the
        // board and is dropped by field.
        if (b == std::string_view::npos) continue;
        RemoteEntry e{field(line.substr(0, a)), field(line.substr(a + 1, b - a - 1)),
                      field(line.substr(b + 1))};
        if (!e.room.empty() && !e.name.empty()) list.entries.push_back(std::move(e));
    }
    return true;
}
