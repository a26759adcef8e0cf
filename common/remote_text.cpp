/*
 * Packs a remote caller's text into slot texts for the line ring and reads such a slot back.
 * Encoding builds one head (marker, kind, name, board) and puts it before each part of a long
 * text, so every slot can be decoded without its neighbours. Decoding walks the same fields in the
 * same order, each read starting where the last one ended, and fails when a field end is missing.
 */
#include "common/remote_text.h"

#include <cstring>

namespace {

bool knownKind(char kind) {
    for (char k : {'S', 's', 'A', 'E', 'L', 'D', 'T', 'O', 'B', 'W', 'w', 'R'})
        if (k == kind) return true;
    return false;
}

// Copies bytes up to `end` (or the field's bound) into `out`, control bytes as "?"; returns the
// position after the terminator, or npos when there was none in reach.
size_t takeField(const char* slot, size_t size, size_t at, char end, char* out, size_t outSize) {
    size_t n = 0;
    for (; at < size && slot[at] != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(slot[at]);
        if (c == static_cast<unsigned char>(end)) return at + 1;
        // A field too long for out is cut, but the scan goes on to its end so that the next field
        // starts at the right byte.
        if (n + 1 < outSize) out[n++] = (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    out[n] = '\0';
    return end == '\0' ? at : std::string::npos;
}

}  // namespace

std::vector<std::string> encodeRemoteText(RemoteKind kind, const std::string& name, const std::string& board,
                                          const std::string& text) {
    std::vector<std::string> slots;
    if (!knownKind(char(kind))) return slots;
    // Fields hold no control byte (and so no field end and no NUL of their own).
    auto plain = [](std::string field) {
        for (char& c : field)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        return field;
    };
    std::string head;
    head += TEXT_REMOTE;
    head += char(kind);
    head += plain(name.substr(0, REMOTE_FIELD_MAX));
    head += REMOTE_FIELD_END;
    head += plain(board.substr(0, REMOTE_FIELD_MAX));
    head += REMOTE_FIELD_END;
    // The head takes at most 64 bytes, which leaves at least 16 for text. With name "ANN" and
    // board "HUB" the head is 10 bytes and room is 70.
    const size_t room = REMOTE_SLOT_TEXT - 1 - head.size();
    std::string rest = plain(text);
    if (kind != RemoteKind::Said && kind != RemoteKind::Whispered) {
        slots.push_back(head + rest.substr(0, room));
        return slots;
    }
    while (rest.size() > room) {
        size_t take = room;
        const size_t blank = rest.rfind(' ', room - 1);
        // A blank in the first half is ignored, as it would leave a mostly empty slot: with room
        // 70, a blank at 40 cuts after 41 bytes, one at 20 cuts at 70.
        if (blank != std::string::npos && blank >= room / 2) take = blank + 1;
        std::string part = head + rest.substr(0, take);
        // Byte 1 is the kind letter. The last part keeps the plain kind, which tells the reader
        // that the text is complete.
        part[1] = char(kind == RemoteKind::Said ? RemoteKind::SaidMore : RemoteKind::WhisperedMore);
        slots.push_back(part);
        rest.erase(0, take);
    }
    slots.push_back(head + rest);
    return slots;
}

bool decodeRemoteText(const char* slot, size_t size, RemoteText& out) {
    // The reset also ends name and board, because takeField writes no NUL when it stops at a field
    // end.
    out = RemoteText{};
    if (size < 2 || slot[0] != TEXT_REMOTE || !knownKind(slot[1])) return false;
    out.kind = RemoteKind(slot[1]);
    size_t at = takeField(slot, size, 2, REMOTE_FIELD_END, out.name, sizeof out.name);
    if (at == std::string::npos) return false;
    at = takeField(slot, size, at, REMOTE_FIELD_END, out.board, sizeof out.board);
    if (at == std::string::npos) return false;
    takeField(slot, size, at, '\0', out.text, sizeof out.text);
    return true;
}
