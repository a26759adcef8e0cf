/*
 * Packs and unpacks unsigned 16- and 32-bit numbers one byte at a time, lowest first, so p needs
 * no alignment.
 */
#pragma once
// Little-endian numbers in file records, independent of the host's byte order.

#include <cstdint>

inline std::uint16_t getLE16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline void putLE16(unsigned char* p, std::uint16_t value) {
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline std::uint32_t getLE32(const unsigned char* p) {
    // Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain
    // int, would not fit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void putLE32(unsigned char* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}
