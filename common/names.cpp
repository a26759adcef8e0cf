// Names shown with their codes and control bytes made harmless.
#include "common/names.h"

#include <cstddef>

// Bytes from 0x80 up count as plain. The unsigned parameter matters here: as a signed char they
// would be negative and fail the first test.
bool plainNameByte(uint8_t byte) { return byte >= 0x20 && byte != 0x7F && byte != '@' && byte != '~'; }

uint8_t shownNameByte(uint8_t byte) { return byte == 0 || plainNameByte(byte) ? byte : uint8_t(NAME_MARK); }

bool plainName(const char* name) {
    for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != 0; ++p)
        if (!plainNameByte(*p)) return false;
    return true;
}

ShownName::ShownName(const char* name) : text_{} {
    std::size_t n = 0;
    if (name != nullptr) {
        // Stops after 47 bytes so the NUL below fits; a null name skips the loop and gives an
        // empty text.
        for (; n < sizeof text_ - 1 && name[n] != '\0'; ++n) text_[n] = char(shownNameByte(uint8_t(name[n])));
    }
    text_[n] = '\0';
}

